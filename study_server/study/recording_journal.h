#pragma once
// While a recording runs, every stored point is also appended to a journal
// file in TEMP_DIR (one JSON line per point, written to the system before
// the point is acknowledged), so a crash or a closed window mid-flight leaves
// the approach on disk. A syncer thread flushes the journal to the disk
// at least once a second while points arrive (not per point), so a power cut
// loses at most the last second. A finished recording moves into the outbox
// and its journal is removed; a journal found at start-up belongs to a run
// that ended mid-recording.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "study_server/platform/durable_file.h"

namespace velkor {

using ordered_json = nlohmann::ordered_json;

class RecordingJournal {
public:
    // How often the journal is flushed to the disk while points arrive.
    static constexpr std::chrono::milliseconds kSyncInterval{400};

    explicit RecordingJournal(std::filesystem::path file);
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    // Opens the journal for appending (if it is not open yet) and writes
    // `header` as its first line when the file is new.
    void begin(const ordered_json& header);
    // Appends one point as one line. Does nothing when the journal is not open.
    void append(const ordered_json& point);
    // Flushes, closes the journal and leaves it on disk.
    void close();
    // Closes and deletes the journal.
    void discard();
    bool is_open() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    // Lines appended since begin() and how many of them are flushed to the disk.
    std::size_t lines_written() const { return written_; }
    std::size_t lines_synced() const { return synced_; }
    std::size_t syncs() const { return syncs_; }

    // What a journal left by an earlier run holds.
    struct Contents {
        ordered_json header;               // null when the first line is not a JSON object
        std::vector<ordered_json> points;  // complete lines only: a line cut by the crash was never acknowledged
    };
    static std::optional<Contents> read(const std::filesystem::path& journal);

    // Moves a journal left by an earlier run into `recovered_dir` and logs
    // it; returns the new place. Nothing is uploaded.
    static std::optional<std::filesystem::path> recover(const std::filesystem::path& journal,
                                                        const std::filesystem::path& recovered_dir);

private:
    void write_line(const ordered_json& value);
    void run_syncer();
    void stop_syncer();

    std::filesystem::path path_;
    std::unique_ptr<AppendFile> file_;
    bool write_failed_ = false;

    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> synced_{0};
    std::atomic<std::size_t> syncs_{0};
    std::mutex sync_mutex_;
    std::condition_variable sync_cv_;
    bool stop_sync_ = false;
    std::thread syncer_;
};

}  // namespace velkor

#pragma once
// While a recording runs, every stored point is also appended to a journal
// file in TEMP_DIR (one JSON line per point, flushed), so a crash or a closed
// window mid-flight leaves the approach on disk. A finished recording moves
// into the outbox and its journal is removed; a journal found at start-up
// belongs to a run that ended mid-recording.

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

namespace velkor {

using ordered_json = nlohmann::ordered_json;

class RecordingJournal {
public:
    explicit RecordingJournal(std::filesystem::path file);
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    // Opens the journal for appending (if it is not open yet) and writes
    // `header` as its first line when the file is new.
    void begin(const ordered_json& header);
    // Appends one point as one line and flushes it. Does nothing when the
    // journal is not open.
    void append(const ordered_json& point);
    // Closes the journal and leaves it on disk.
    void close();
    // Closes and deletes the journal.
    void discard();
    bool is_open() const { return file_.is_open(); }
    const std::filesystem::path& path() const { return path_; }

    // Moves a journal left by an earlier run into `recovered_dir` and logs
    // it; returns the new place. Nothing is uploaded.
    static std::optional<std::filesystem::path> recover(const std::filesystem::path& journal,
                                                        const std::filesystem::path& recovered_dir);

private:
    void write_line(const ordered_json& value);

    std::filesystem::path path_;
    std::ofstream file_;
    bool write_failed_ = false;
};

}  // namespace velkor

/*
 * Keeps a journal of a recording, one JSON line per stored point, beside the points held in
 * memory, and later reads or moves aside a journal that an earlier run left behind. begin opens
 * the file and starts the syncer thread, and it writes the header only into an empty or missing
 * file. append and write_line then add one dumped line each and count it in written_. The syncer
 * flushes only when written_ has moved past synced_, and close joins it before a last flush and
 * releases the file. read and recover are static and need only a path.
 */
#include "study_server/study/recording_journal.h"

#include <ctime>
#include <fstream>
#include <string>

#include "study_server/app/app_log.h"
#include "study_server/app/path_text.h"

namespace velkor {

namespace fs = std::filesystem;

RecordingJournal::RecordingJournal(fs::path file) : path_(std::move(file)) {}

// The journal stays on disk: only a finished stop removes it.
RecordingJournal::~RecordingJournal() { close(); }

void RecordingJournal::begin(const ordered_json& header) {
    // A second begin while the file is open does nothing, so the header is never written twice and
    // only one syncer thread runs.
    if (file_) return;
    std::error_code ec;
    // This is checked before the open, which would create the file. A file that already holds
    // lines keeps its first header, and new points are added after it.
    const bool fresh = !fs::exists(path_, ec) || fs::file_size(path_, ec) == 0;
    try {
        file_ = open_append_file(path_);
    } catch (const std::exception& e) {
        log_message(std::string("[WARNING] Cannot open the recording journal: ") + e.what() +
                    " - the points are kept in memory only");
        // With no file_, append and close do nothing and the points live in memory only.
        return;
    }
    // The counters and the stop flag are reset before the thread starts, so the counts run from
    // this begin and the new syncer does not exit at once because an earlier close left the flag
    // set.
    write_failed_ = false;
    written_ = 0;
    synced_ = 0;
    syncs_ = 0;
    {
        std::lock_guard lock(sync_mutex_);
        stop_sync_ = false;
    }
    syncer_ = std::thread([this] { run_syncer(); });
    // The header goes through write_line like any point, so on a fresh file lines_written counts
    // the header line too.
    if (fresh) write_line(header);
}

void RecordingJournal::append(const ordered_json& point) {
    if (file_) write_line(point);
}

void RecordingJournal::write_line(const ordered_json& value) {
    // The line is dumped with no indent (-1) and ensure_ascii set, so the only newline is the
    // terminator. Invalid UTF-8 is replaced instead of throwing.
    const std::string line = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        file_->append(line);
        // A line is counted only after the append returns, so a failed line is never counted as
        // written or synced.
        ++written_;
    } catch (const std::exception& e) {
        if (!write_failed_) {
            write_failed_ = true;  // one line per recording, not one per point
            log_message(std::string("[WARNING] Cannot write the recording journal: ") + e.what() +
                        " - the points are kept in memory only");
        }
    }
}

// The thread's boundary: a failed flush is logged once and the points stay
// in the system's cache (and in memory); nothing leaves this thread.
void RecordingJournal::run_syncer() {
    bool sync_failed = false;
    std::unique_lock lock(sync_mutex_);
    while (!stop_sync_) {
        // The wait ends early when stop is signalled; otherwise the thread wakes after
        // kSyncInterval and looks for new lines.
        sync_cv_.wait_for(lock, kSyncInterval, [this] { return stop_sync_; });
        const std::size_t lines = written_;
        // When nothing is new since the last flush, no sync is made, so an idle journal causes no
        // disk work.
        if (lines == synced_) continue;
        // The mutex is released during the flush, so stop_syncer can set the flag without waiting
        // on the disk.
        lock.unlock();
        try {
            file_->sync();
            // This stores the count read before the flush, so lines appended during the flush are
            // synced on the next pass.
            synced_ = lines;
            ++syncs_;
        } catch (const std::exception& e) {
            if (!sync_failed)
                log_message(std::string("[WARNING] Cannot flush the recording journal to the disk: ") + e.what());
            // After the first failure the warning is not repeated, but later passes still try to
            // flush.
            sync_failed = true;
        } catch (...) {
            sync_failed = true;
        }
        lock.lock();
    }
}

void RecordingJournal::stop_syncer() {
    {
        std::lock_guard lock(sync_mutex_);
        stop_sync_ = true;
    }
    sync_cv_.notify_all();
    if (syncer_.joinable()) syncer_.join();
}

void RecordingJournal::close() {
    if (!file_) return;
    // The syncer is joined first, so it never touches file_ during or after the final flush and
    // reset.
    stop_syncer();
    try {
        file_->sync();
        synced_ = written_.load();
    } catch (const std::exception&) {
        // the syncer has said so already, or the file is about to go
    }
    file_.reset();
}

void RecordingJournal::discard() {
    // close leaves the file on disk; only this removal ends the journal, and an error from it is
    // ignored.
    close();
    std::error_code ec;
    fs::remove(path_, ec);
}

std::optional<RecordingJournal::Contents> RecordingJournal::read(const fs::path& journal) {
    std::ifstream in(journal, std::ios::binary);
    // nullopt is returned only when the file cannot be opened; an empty file gives a null header
    // and no points.
    if (!in) return std::nullopt;
    Contents contents;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no newline: cut off mid-write, never acknowledged
        // Parsing without exceptions turns a bad line into a discarded value, which is not an
        // object and so is dropped.
        auto value = ordered_json::parse(line, nullptr, false);
        if (first) {
            first = false;
            // The first complete line always takes the header place, even when it does not parse,
            // and it is never read as a point.
            contents.header = value.is_object() ? value : ordered_json(nullptr);
            continue;
        }
        if (value.is_object()) contents.points.push_back(std::move(value));
    }
    return contents;
}

std::optional<fs::path> RecordingJournal::recover(const fs::path& journal, const fs::path& recovered_dir) {
    std::error_code ec;
    if (!fs::exists(journal, ec)) return std::nullopt;
    std::size_t lines = 0;
    {
        std::ifstream in(journal);
        std::string line;
        while (std::getline(in, line)) ++lines;
    }
    // Example: a header plus 250 points is 251 lines and is logged as 250 points; an empty file
    // logs 0.
    const std::size_t points = lines > 0 ? lines - 1 : 0;  // the first line describes the recording

    // The name uses the current Unix time in seconds; a name already taken in the same second gets
    // _2, _3 and so on until a free one is found.
    const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    fs::create_directories(recovered_dir, ec);
    fs::path target = recovered_dir / ("recording_" + stamp + ".jsonl");
    for (int n = 2; fs::exists(target, ec); ++n)
        target = recovered_dir / ("recording_" + stamp + "_" + std::to_string(n) + ".jsonl");
    fs::rename(journal, target, ec);
    // When the move fails, the journal stays put and its old path is returned, so the caller still
    // learns where it is.
    if (ec) {
        log_message("[WARNING] Found the journal of an unfinished recording (" + std::to_string(points) +
                    " points) but cannot move it: " + ec.message() + " - it stays at " + utf8(journal));
        return journal;
    }
    log_message("[OUTBOX] Recovered the journal of a recording that did not finish (" + std::to_string(points) +
                " points): kept for the researcher in " + utf8(target) + " (not uploaded)");
    return target;
}

}  // namespace velkor

#include "study_server/study/recording_journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "study_server/app/app_log.h"

namespace velkor {

namespace fs = std::filesystem;

RecordingJournal::RecordingJournal(fs::path file) : path_(std::move(file)) {}

// The journal stays on disk: only a finished stop removes it.
RecordingJournal::~RecordingJournal() = default;

void RecordingJournal::begin(const ordered_json& header) {
    if (file_.is_open()) return;
    std::error_code ec;
    const bool fresh = !fs::exists(path_, ec) || fs::file_size(path_, ec) == 0;
    file_.clear();
    file_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!file_.is_open()) {
        log_message("[WARNING] Cannot open the recording journal " + path_.string() + ": " + std::strerror(errno) +
                    " - the points are kept in memory only");
        return;
    }
    write_failed_ = false;
    if (fresh) write_line(header);
}

void RecordingJournal::append(const ordered_json& point) {
    if (file_.is_open()) write_line(point);
}

void RecordingJournal::write_line(const ordered_json& value) {
    const std::string line = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
    file_ << line << std::flush;
    const bool ok = file_.good();
    if (!ok && !write_failed_) {
        write_failed_ = true;  // one line per recording, not one per point
        log_message("[WARNING] Cannot write the recording journal " + path_.string() + ": " + std::strerror(errno) +
                    " - the points are kept in memory only");
    }
}

void RecordingJournal::close() {
    if (file_.is_open()) file_.close();
}

void RecordingJournal::discard() {
    close();
    std::error_code ec;
    fs::remove(path_, ec);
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
    const std::size_t points = lines > 0 ? lines - 1 : 0;  // the first line describes the recording

    const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    fs::create_directories(recovered_dir, ec);
    fs::path target = recovered_dir / ("recording_" + stamp + ".jsonl");
    for (int n = 2; fs::exists(target, ec); ++n)
        target = recovered_dir / ("recording_" + stamp + "_" + std::to_string(n) + ".jsonl");
    fs::rename(journal, target, ec);
    if (ec) {
        log_message("[WARNING] Found the journal of an unfinished recording (" + std::to_string(points) +
                    " points) but cannot move it: " + ec.message() + " - it stays at " + journal.string());
        return journal;
    }
    log_message("[OUTBOX] Recovered the journal of a recording that did not finish (" + std::to_string(points) +
                " points): kept for the researcher in " + target.string() + " (not uploaded)");
    return target;
}

}  // namespace velkor

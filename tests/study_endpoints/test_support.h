/*
 * Helpers for the endpoint tests: a temporary folder removed with its contents when the object
 * ends, whole-file reading and non-overlapping substring counting. There is also a stamp stripper
 * for comparing log blocks, an object that keeps the application log open in a given file, a clock
 * the test sets by hand, and a polling wait. LogFile reads its file again on each query, so counts
 * include every record written so far.
 */
#pragma once
// Temporary application folders, the log of a test and a clock tests move.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "study_server/app/app_log.h"
#include "study_server/platform/study_clock.h"
#include "tests/common/temp_folder.h"

namespace velkor::test {

class TempFolder {
public:
    TempFolder() {
        path_ = make_unique_temp_folder("endpoints");
    }
    // Removal errors go into ec and are ignored, so the destructor never throws; copying is
    // deleted so two objects cannot remove the same folder.
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    // Each search resumes after the whole match, so matches do not overlap: "aa" in "aaa" counts
    // once.
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

// The log text with each "[HH:MM:SS] " record opening cut to "] ", so
// multi-record blocks can be compared as one text.
inline std::string without_times(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Only the brackets, colons and space are checked, not the digits: "[12:34:56] Ready"
        // becomes "] Ready"; the bound check keeps a short tail from being read past its end.
        if (text[pos] == '[' && pos + 11 <= text.size() && text[pos + 3] == ':' && text[pos + 6] == ':' &&
            text[pos + 9] == ']' && text[pos + 10] == ' ') {
            out += "] ";
            pos += 11;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

// Opens the application log in `file` for the life of the object.
class LogFile {
public:
    explicit LogFile(std::filesystem::path file) : file_(std::move(file)) {
        // The folder is created first so the log can be opened inside a fresh temporary folder.
        std::filesystem::create_directories(file_.parent_path());
        open_app_log(file_);
    }
    ~LogFile() { close_app_log(); }
    std::string text() const { return read_text(file_); }
    int count(const std::string& part) const { return count_of(text(), part); }
    bool has(const std::string& part) const { return count(part) > 0; }

private:
    std::filesystem::path file_;
};

class ManualClock final : public Clock {
public:
    double now() const override { return now_.load(); }
    void set(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ = now_.load() + seconds; }

private:
    // Starts at a fixed value rather than the real time, so tests get repeatable numbers; atomic
    // so a server thread may read it while the test moves it.
    std::atomic<double> now_{1'765'000'000.25};
};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
}

}  // namespace velkor::test

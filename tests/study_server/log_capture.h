/*
 * Helpers shared by the server tests. make_temp_folder gives each tag a unique folder, and
 * read_file returns a whole file as bytes. LogCapture connects the application log to a file for
 * its lifetime, then closes the log and deletes its folder, so it must outlive everything in a
 * test that writes to the log.
 */
#pragma once
// Points the application log at a file in a fresh temporary folder for one
// test, and reads it back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "study_server/app/app_log.h"
#include "tests/common/temp_folder.h"

namespace velkor::testing {

inline std::filesystem::path make_temp_folder(const std::string& tag) {
    return velkor::test::make_unique_temp_folder(tag);
}

inline std::string read_file(const std::filesystem::path& file) {
    // Binary mode returns the bytes unchanged. A file that is missing or cannot be opened yields
    // an empty string.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogCapture {
public:
    // folder_ is declared before file_, so file_ is built from a folder that has already been
    // created.
    explicit LogCapture(const std::string& tag) : folder_(make_temp_folder(tag)), file_(folder_ / "log.txt") {
        open_app_log(file_);
    }
    ~LogCapture() {
        close_app_log();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Copies are not allowed: two destructors would close the application log twice and remove the
    // same folder twice.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return read_file(file_); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace velkor::testing

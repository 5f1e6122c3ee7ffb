/*
 * Checks the application log's record format, that reopening the same file appends and that
 * messages are dropped while the log is closed. It also checks that opening fails when the folder
 * does not exist. LogCapture supplies the log file, and stamps are normalized so the expected
 * texts need no real times.
 */
#include <gtest/gtest.h>

#include <regex>

#include "log_capture.h"
#include "study_server/app/app_log.h"

namespace velkor {
namespace {

using testing::LogCapture;

// Replaces each "[HH:MM:SS] " stamp by "[T] " and checks the stamp's form.
std::string without_stamps(const std::string& text) {
    // The pattern accepts only hours 00-23 and minutes and seconds 00-59, so a malformed stamp
    // stays in place and the comparison fails.
    return std::regex_replace(text, std::regex(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] )"), "[T] ");
}

struct RecordCase {
    const char* message;
    const char* expected;
};

TEST(AppLog, RecordFormat) {
    // Trailing whitespace is trimmed and inner line breaks and control characters become escapes
    // such as \r\n and \x07. A leading newline and UTF-8 text pass through unchanged, and a blank
    // message gives an empty record.
    const RecordCase cases[] = {
        {"Server running", "[T] Server running\n"},
        {"trailing space is dropped \t \r\n", "[T] trailing space is dropped\n"},
        // A value cannot start a record of its own.
        {"Aircraft: A320\r\n[OK] Upload successful!", "[T] Aircraft: A320\\r\\n[OK] Upload successful!\n"},
        {"first line\n  continuation", "[T] first line\\n  continuation\n"},
        {"bell\a and escape\x1b[31m", "[T] bell\\x07 and escape\\x1b[31m\n"},
        {"\nShutting down...", "[T] \nShutting down...\n"},
        {"UTF-8 kept: Zürich ✓", "[T] UTF-8 kept: Zürich ✓\n"},
        {"   ", "[T] \n"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps each record alone in its file.
        LogCapture log("log");
        log_message(c.message);
        EXPECT_EQ(without_stamps(log.text()), c.expected) << "message: " << c.message;
    }
}

TEST(AppLog, AppendsAcrossRunsAndDropsWhileClosed) {
    LogCapture log("log");
    log_message("run one");
    close_app_log();
    log_message("nobody sees this");
    ASSERT_TRUE(open_app_log(log.file()));
    log_message("run two");
    EXPECT_EQ(without_stamps(log.text()), "[T] run one\n[T] run two\n");
}

TEST(AppLog, OpenFailsForUnwritablePlace) {
    LogCapture log("log");
    // open_app_log does not create the missing folder, so it reports false.
    EXPECT_FALSE(open_app_log(log.folder() / "missing-folder" / "log.txt"));
}

}  // namespace
}  // namespace velkor

#pragma once
// The application log: every message the study application prints becomes one
// record "[HH:MM:SS] message" in temp/log.txt (UTF-8, appended, trailing white
// space removed, leading line breaks kept, every other control character
// escaped as \n, \r, \t or \xNN). Nothing reaches a console.

#include <filesystem>
#include <string>
#include <string_view>

namespace velkor {

// Opens (appending) the log file; until then messages are dropped.
// Returns false and leaves the log closed when the file cannot be opened.
bool open_app_log(const std::filesystem::path& log_file);
void close_app_log();

// Writes one record. Safe to call from any thread.
void log_message(std::string_view message);

// "True" / "False", as log lines write booleans.
inline const char* log_bool(bool value) { return value ? "True" : "False"; }

}  // namespace velkor

#include "study_server/app/app_log.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>

#include "common/log_escape.h"

namespace velkor {
namespace {

std::mutex log_mutex;
std::ofstream log_stream;  // guarded by log_mutex

std::string time_stamp() {
    // std::localtime shares one buffer; the caller holds log_mutex, and the
    // log is the only user of it in this program.
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    char buffer[16] = "00:00:00";
    if (local) std::strftime(buffer, sizeof buffer, "%H:%M:%S", local);
    return buffer;
}

std::string_view trim_trailing_space(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

bool open_app_log(const std::filesystem::path& log_file) {
    std::lock_guard lock(log_mutex);
    if (log_stream.is_open()) log_stream.close();
    // Binary so that line breaks are written exactly as given (UTF-8 text).
    log_stream.open(log_file, std::ios::out | std::ios::app | std::ios::binary);
    return log_stream.is_open();
}

void close_app_log() {
    std::lock_guard lock(log_mutex);
    if (log_stream.is_open()) log_stream.close();
}

void log_message(std::string_view message) {
    std::lock_guard lock(log_mutex);
    if (!log_stream.is_open()) return;
    std::string record = "[" + time_stamp() + "] ";
    std::string_view text = trim_trailing_space(message);
    // Leading line breaks are the blank lines some records start with; any
    // other control character is escaped, so no value can forge a record.
    const size_t blank_lines = std::min(text.size(), text.find_first_not_of('\n'));
    record.append(text.substr(0, blank_lines));
    append_log_escaped(record, text.substr(blank_lines));
    record += '\n';
    // Flushed per record: the log must survive an abrupt end of the process.
    log_stream << record << std::flush;
}

}  // namespace velkor

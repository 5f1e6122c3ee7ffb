#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "path_text.h"
#include "whole_file_writer.h"

namespace bridge {

namespace {

// A reader that holds the old file without delete sharing (or a scanner that
// just opened it) makes the replace fail for as long as it holds it; the
// study server's reader shares delete and holds it for well under a
// millisecond, so a few short waits are enough.
constexpr int kAttempts = 10;
constexpr auto kPause = std::chrono::milliseconds(10);

bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool renameReplacing(const std::string& from, const std::string& to) {
    const std::filesystem::path source = simlink::pathFromUtf8(from);
    const std::filesystem::path target = simlink::pathFromUtf8(to);
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return true;
        }
        if (attempt == kAttempts || !heldByAnother(::GetLastError())) {
            return false;
        }
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace bridge

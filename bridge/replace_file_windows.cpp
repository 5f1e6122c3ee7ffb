#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "path_text.h"
#include "whole_file_writer.h"

namespace bridge {

namespace {

// A reader that holds the old file (the study server holds it for well under
// a millisecond; a virus scanner may too) blocks a classic rename over it,
// so a few short waits follow.
constexpr int kAttempts = 10;
constexpr auto kPause = std::chrono::milliseconds(10);

// FileRenameInfoEx; this MinGW's headers name it only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Windows 10 (1607 and later) on NTFS: a rename with POSIX semantics goes
// through even while a reader holds the target, as long as that reader
// shares delete (the study server's does). ERROR_INVALID_PARAMETER or
// ERROR_NOT_SUPPORTED where the system or file system lacks it.
DWORD posixRename(const std::filesystem::path& source, const std::filesystem::path& target) {
    HANDLE handle = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
    const std::wstring name = std::filesystem::absolute(target).wstring();
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    const BOOL renamed = ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    const DWORD error = renamed ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle);
    return error;
}

DWORD replaceOnce(const std::filesystem::path& source, const std::filesystem::path& target) {
    const DWORD error = posixRename(source, target);
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
        return error;
    }
    return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS
                                                                                      : ::GetLastError();
}

}  // namespace

Rename renameReplacing(const std::string& from, const std::string& to) {
    const std::filesystem::path source = simlink::pathFromUtf8(from);
    const std::filesystem::path target = simlink::pathFromUtf8(to);
    for (int attempt = 1;; ++attempt) {
        const DWORD error = replaceOnce(source, target);
        if (error == ERROR_SUCCESS) return Rename::Done;
        if (!heldByAnother(error)) return Rename::Refused;
        if (attempt == kAttempts) return Rename::Held;
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace bridge

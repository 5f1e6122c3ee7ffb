// Windows: write the temporary file, flush it to the disk, then move it over
// the final name with write-through.
#include "study_server/platform/durable_file.h"

#include <windows.h>

#include "study_server/app/path_text.h"

#include <stdexcept>
#include <string>

namespace velkor {

namespace {

// The code in the message is whatever GetLastError holds when the message is built.
[[noreturn]] void fail(const std::filesystem::path& file, const char* what) {
    throw std::runtime_error("cannot " + std::string(what) + " " + utf8(file) + " (code " +
                             std::to_string(GetLastError()) + ")");
}

}  // namespace

void write_file_durably(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::path temporary = file;
    temporary += kUnfinishedSuffix;
    // Share mode 0 keeps other openers out while the temporary is written, and CREATE_ALWAYS
    // replaces any temporary left by an interrupted call.
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(temporary, "create");
    std::size_t written = 0;
    while (written < content.size()) {
        DWORD chunk = 0;
        const std::size_t left = content.size() - written;
        // WriteFile takes a DWORD count, so each call is capped at 1 GiB (1 << 30); 3 GiB of
        // content takes three calls.
        const DWORD want = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        // A call that reports zero bytes counts as a failure, so the loop always makes progress.
        if (!WriteFile(handle, content.data() + written, want, &chunk, nullptr) || chunk == 0) {
            CloseHandle(handle);
            DeleteFileW(temporary.c_str());
            fail(temporary, "write");
        }
        written += chunk;
    }
    // Flushing before the move puts the content on disk before the final name points to it.
    if (!FlushFileBuffers(handle)) {
        CloseHandle(handle);
        DeleteFileW(temporary.c_str());
        fail(temporary, "flush");
    }
    CloseHandle(handle);
    // MOVEFILE_REPLACE_EXISTING replaces the old file, and MOVEFILE_WRITE_THROUGH makes the call
    // return only after the move is flushed, so no separate directory flush follows.
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        fail(file, "rename into");
    }
}

namespace {

class WindowsAppendFile final : public AppendFile {
public:
    WindowsAppendFile(std::filesystem::path file, HANDLE handle) : file_(std::move(file)), handle_(handle) {}
    ~WindowsAppendFile() override { CloseHandle(handle_); }

    void append(std::string_view text) override {
        std::size_t written = 0;
        while (written < text.size()) {
            DWORD chunk = 0;
            // Writes go in chunks of at most 1 MiB, so 2.5 MiB of text takes calls of 1, 1 and 0.5
            // MiB.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
            if (!WriteFile(handle_, text.data() + written, want, &chunk, nullptr) || chunk == 0) fail(file_, "write");
            written += chunk;
        }
    }
    void sync() override {
        if (!FlushFileBuffers(handle_)) fail(file_, "flush");
    }

private:
    std::filesystem::path file_;
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& file) {
    // FlushFileBuffers needs GENERIC_WRITE; this handle is the only writer,
    // so starting at the end is enough to append.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(file, "open");
    LARGE_INTEGER start{};
    // A zero offset from FILE_END puts the first append after the existing content; a handle that
    // cannot be positioned is closed before throwing.
    if (!SetFilePointerEx(handle, start, nullptr, FILE_END)) {
        CloseHandle(handle);
        fail(file, "open");
    }
    return std::make_unique<WindowsAppendFile>(file, handle);
}

}  // namespace velkor

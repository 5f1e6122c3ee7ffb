// Windows: share read and delete, never write (see shared_file.h).
#include "study_server/platform/shared_file.h"

#include <windows.h>

#include <stdexcept>

#include "study_server/app/path_text.h"

namespace velkor {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

[[noreturn]] void fail(const char* what, const std::filesystem::path& file) {
    throw std::runtime_error(std::string(what) + " " + utf8(file) + " (code " + std::to_string(GetLastError()) + ")");
}

}  // namespace

std::string read_shared_file(const std::filesystem::path& file, std::size_t limit) {
    const Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) fail("cannot open", file);
    std::string text;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr)) fail("cannot read", file);
        if (got == 0) break;
        text.append(chunk, got);
        if (text.size() > limit) throw std::runtime_error(utf8(file) + " is larger than expected");
    }
    return text;
}

}  // namespace velkor

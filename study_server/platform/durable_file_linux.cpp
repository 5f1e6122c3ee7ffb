/*
 * Implements the durable write and the append-only file on POSIX descriptors. write_file_durably
 * fills a temporary beside the target, fsyncs it, renames it over the target and then fsyncs the
 * directory. Each failure before the rename removes the temporary and throws through fail.
 * open_append_file opens an O_APPEND descriptor and hands it to LinuxAppendFile, which closes it
 * on destruction.
 */
#include "study_server/platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velkor {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const char* what, int error) {
    throw std::runtime_error("cannot " + std::string(what) + " " + file.string() + ": " + std::strerror(error));
}

}  // namespace

void write_file_durably(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::path temporary = file;
    temporary += kUnfinishedSuffix;
    // O_TRUNC empties a temporary left by an interrupted earlier call, and 0600 keeps it
    // owner-only.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(temporary, "create", errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is turned into EIO, so the loop cannot spin without making
        // progress.
        if (n <= 0) {
            // errno is saved first because close and unlink may overwrite it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(temporary, "write", error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(temporary, "flush", error);
    }
    ::close(fd);
    // rename replaces an existing file atomically, so readers see either the old content or the
    // complete new one.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(file, "rename into", error);
    }
    // Make the rename itself durable.
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or flushed is ignored, because the content itself is
    // already on disk.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

namespace {

class LinuxAppendFile final : public AppendFile {
public:
    LinuxAppendFile(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
    ~LinuxAppendFile() override { ::close(fd_); }

    void append(std::string_view text) override {
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(file_, "write", n < 0 ? errno : EIO);
            written += static_cast<std::size_t>(n);
        }
    }
    void sync() override {
        // fdatasync flushes the written bytes without forcing every metadata update.
        if (::fdatasync(fd_) != 0) fail(file_, "flush", errno);
    }

private:
    std::filesystem::path file_;
    int fd_;
};

}  // namespace

std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fail(file, "open", errno);
    return std::make_unique<LinuxAppendFile>(file, fd);
}

}  // namespace velkor

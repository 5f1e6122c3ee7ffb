#pragma once
// Writing a file so that a crash or power loss never leaves a half-written
// one under its final name: write a temporary file beside it, flush it to
// the disk, then rename it into place.

#include <filesystem>
#include <memory>
#include <string_view>

namespace velkor {

// Throws std::runtime_error naming the file and the reason on failure; the
// temporary file is removed then.
void write_file_durably(const std::filesystem::path& file, std::string_view content);

// Suffix of the temporary files write_file_durably leaves only when it is
// interrupted; such files are never a complete entry.
inline constexpr std::string_view kUnfinishedSuffix = ".tmp";

// A file that only grows, written straight to the system (no buffering in
// the process) and flushed to the disk on request. `sync` may run on another
// thread while `append` runs; the file is closed on destruction.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // Throws std::runtime_error naming the file and the reason.
    virtual void append(std::string_view text) = 0;
    virtual void sync() = 0;
};

// Opens (creating it owner-only when missing) `file` for appending. Throws
// std::runtime_error naming the file and the reason.
std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& file);

}  // namespace velkor

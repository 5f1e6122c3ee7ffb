#pragma once
// Writing a file so that a crash or power loss never leaves a half-written
// one under its final name: write a temporary file beside it, flush it to
// the disk, then rename it into place.

#include <filesystem>
#include <string_view>

namespace velkor {

// Throws std::runtime_error naming the file and the reason on failure; the
// temporary file is removed then.
void write_file_durably(const std::filesystem::path& file, std::string_view content);

// Suffix of the temporary files write_file_durably leaves only when it is
// interrupted; such files are never a complete entry.
inline constexpr std::string_view kUnfinishedSuffix = ".tmp";

}  // namespace velkor

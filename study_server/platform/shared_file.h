#pragma once
// Reading a whole small file that another process replaces while we read it
// (the bridge's flight-data file). On Windows the file is opened with delete
// sharing, so the writer's rename over it goes through while we hold it, and
// without write sharing, so nobody rewrites it in place under us.

#include <filesystem>
#include <string>

namespace velkor {

// Throws std::runtime_error naming the file when it cannot be opened or
// read, or is larger than `limit` bytes.
std::string read_shared_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace velkor

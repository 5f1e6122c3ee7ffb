#pragma once
// Shared by the fuzz targets: a private temporary folder for the run.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velkor::fuzz {

inline std::filesystem::path temp_folder(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("velkor-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

}  // namespace velkor::fuzz

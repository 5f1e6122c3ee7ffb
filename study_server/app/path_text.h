#pragma once
// A path as UTF-8 text for the log and for child-process arguments. On
// Windows path::string() converts to the ANSI code page and throws for names
// it cannot represent (a user folder such as "Łukasz"); this never does.

#include <filesystem>
#include <string>

namespace velkor {

inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace velkor

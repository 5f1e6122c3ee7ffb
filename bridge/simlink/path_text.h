#pragma once
// Paths as UTF-8 text. The bridge keeps its paths as UTF-8 strings (they are
// printed and compared as text); files are opened through pathFromUtf8 so
// that on Windows a folder such as "Łukasz" reaches the wide file API intact
// instead of going through the ANSI code page.

#include <filesystem>
#include <string>

namespace simlink {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace simlink

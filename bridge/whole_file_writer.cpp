#include "whole_file_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bridge {

namespace {

bool writeFile(const std::string& path, std::string_view text) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    return !file.fail();
}

}  // namespace

bool renameReplacing(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

FileWrite writeWholeFile(const std::string& path, std::string_view text, const RenameFile& rename) {
    const std::string temporary = path + ".tmp";
    if (writeFile(temporary, text) && rename(temporary, path)) {
        return FileWrite::Replaced;
    }
    std::remove(temporary.c_str());
    return writeFile(path, text) ? FileWrite::RewrittenInPlace : FileWrite::Failed;
}

}  // namespace bridge

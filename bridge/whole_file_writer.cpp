/*
 * Writes whole file contents to "<path>.tmp" and renames that over the target, falling back to an
 * in-place rewrite.
 */
#include "whole_file_writer.h"

#include <filesystem>
#include <fstream>

#include "path_text.h"

namespace bridge {

namespace {

bool writeFile(const std::string& path, std::string_view text) {
    std::ofstream file(simlink::pathFromUtf8(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    // Checked after close so that a failed final flush also counts as a failure.
    return !file.fail();
}

}  // namespace

FileWrite writeWholeFile(const std::string& path, std::string_view text, const RenameFile& rename) {
    const std::string temporary = path + ".tmp";
    // A temporary that cannot be written is treated like a refused rename, so it falls through to
    // the in-place rewrite.
    const Rename renamed = writeFile(temporary, text) ? rename(temporary, path) : Rename::Refused;
    if (renamed == Rename::Done) {
        return FileWrite::Replaced;
    }
    std::error_code ignored;
    // Whatever is left of the temporary is removed on both failure paths.
    std::filesystem::remove(simlink::pathFromUtf8(temporary), ignored);
    if (renamed == Rename::Held) {
        return FileWrite::Failed;
    }
    return writeFile(path, text) ? FileWrite::RewrittenInPlace : FileWrite::Failed;
}

}  // namespace bridge

#pragma once
// Replaces the whole content of a small file that other processes read while
// it changes: the text goes to a temporary file in the same folder, which is
// then renamed over the old one, so a reader sees either the old or the new
// content, never a half-written one.

#include <functional>
#include <string>
#include <string_view>

namespace bridge {

// Renames `from` to `to`, replacing `to`; false when the system refuses.
// Paths are UTF-8. On Windows a target that another process holds open is
// retried briefly before giving up (replace_file_<platform>.cpp).
using RenameFile = std::function<bool(const std::string& from, const std::string& to)>;
bool renameReplacing(const std::string& from, const std::string& to);

enum class FileWrite {
    Replaced,         // new file renamed over the old one
    RewrittenInPlace, // rename refused: the old file was truncated and rewritten
    Failed,           // the file could not be written at all
};

// When the rename is refused (on Windows a reader that holds the file open
// without delete sharing blocks it) the file is rewritten in place instead,
// as a last resort. The study server's reader on Windows shares delete but
// not write, so the replace goes through under it and an in-place rewrite
// can never happen while it reads.
FileWrite writeWholeFile(const std::string& path, std::string_view text, const RenameFile& rename);

}  // namespace bridge

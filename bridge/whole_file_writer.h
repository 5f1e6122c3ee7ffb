#pragma once
// Replaces the whole content of a small file that other processes read while
// it changes: the text goes to a temporary file in the same folder, which is
// then renamed over the old one, so a reader sees either the old or the new
// content, never a half-written one.

#include <functional>
#include <string>
#include <string_view>

namespace bridge {

enum class Rename {
    Done,
    Refused,  // the system refused the rename
    Held,     // another process holds the target open and kept it past a brief wait
};

// Renames `from` to `to` (UTF-8 paths), replacing `to`
// (replace_file_<platform>.cpp).
using RenameFile = std::function<Rename(const std::string& from, const std::string& to)>;
Rename renameReplacing(const std::string& from, const std::string& to);

enum class FileWrite {
    Replaced,         // new file renamed over the old one
    RewrittenInPlace, // rename refused: the old file was truncated and rewritten
    Failed,           // the file could not be written, or a reader held it
};

// When the rename is refused the file is rewritten in place instead, as a
// last resort. Never while a reader holds the file (on Windows an open
// handle can block the rename): that reader would see a half-written file,
// so the write fails and the old content stays whole until the next one.
FileWrite writeWholeFile(const std::string& path, std::string_view text, const RenameFile& rename);

}  // namespace bridge

#include <filesystem>

#include "path_text.h"
#include "whole_file_writer.h"

namespace bridge {

// rename(2) replaces the name atomically; open readers keep the old file
// and never block it.
Rename renameReplacing(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(simlink::pathFromUtf8(from), simlink::pathFromUtf8(to), error);
    return error ? Rename::Refused : Rename::Done;
}

}  // namespace bridge

// Linux: a rename over an open file never involves its readers.
#include "study_server/platform/shared_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "study_server/app/path_text.h"

namespace velkor {

std::string read_shared_file(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + utf8(file));
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) throw std::runtime_error(utf8(file) + " is larger than expected");
    }
    if (in.bad()) throw std::runtime_error("cannot read " + utf8(file));
    return text;
}

}  // namespace velkor

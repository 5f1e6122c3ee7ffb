#pragma once
// The page files of this folder, embedded into the program at build time
// (see embed_file.cmake); each view covers the whole file.

#include <string_view>

namespace velkor::page_files {

extern const std::string_view page_html;
extern const std::string_view page_js;
extern const std::string_view page_css;
extern const std::string_view ethics_html;

}  // namespace velkor::page_files

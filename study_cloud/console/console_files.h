#pragma once
// The console's page files, embedded at build time from study_cloud/console/pages
// and vendor/ (see embed_console_file.cmake), so the service needs no files beside it.

#include <string_view>

namespace velkor::console_files {
extern const std::string_view sign_in_html;
extern const std::string_view overview_html;
extern const std::string_view participant_html;
extern const std::string_view console_css;
extern const std::string_view console_js;
extern const std::string_view overview_js;
extern const std::string_view participant_js;
extern const std::string_view chart_js;
}  // namespace velkor::console_files

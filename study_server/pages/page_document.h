#pragma once
// The one study document: every participant page, the admin panel and the
// inline script, built from the page files embedded at build time.

#include <filesystem>
#include <string>

namespace velkor {

// Builds the whole document. Values are HTML-escaped where they land in
// markup and become safe script literals where they land in the script.
std::string generate_multipage_html(const std::string& participant_id, const std::string& group, int current_page,
                                    bool is_test, const std::string& briefing_type_1,
                                    const std::string& briefing_type_2, const std::string& lowi_images_json,
                                    const std::string& paro_images_json, const std::string& lowi_video,
                                    const std::string& paro_video);

// The study-information block shown on page 1.
std::string get_ethics_text();

// Reads the study's own texts (title, reference, names, addresses, policy
// link) from study_texts.json in the application folder; without that file
// the fictional example texts are used. Call once at start-up, before the
// server thread starts. Returns what was wrong with the file, one log line
// per problem (empty when nothing was): the usable texts are used anyway.
std::string load_study_texts(const std::filesystem::path& app_dir);

}  // namespace velkor

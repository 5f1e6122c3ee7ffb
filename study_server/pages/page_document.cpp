/*
 * Builds the single study page by collecting every template value into one map and filling
 * page_files::page_html with it. The same input is prepared by destination: HTML-escaped under
 * plain names for markup, and turned into script literals under *_literal names for the script.
 * fill_template throws if the template names a key not set here.
 */
#include "page_document.h"

#include <map>
#include <string>

#include "markup_text.h"
#include "page_files.h"

namespace velkor {

std::string generate_multipage_html(const std::string& participant_id, const std::string& group, int current_page,
                                    bool is_test, const std::string& briefing_type_1,
                                    const std::string& briefing_type_2, const std::string& lowi_images_json,
                                    const std::string& paro_images_json, const std::string& lowi_video,
                                    const std::string& paro_video) {
    std::map<std::string, std::string, std::less<>> values;

    // Markup: escaped text.
    values["participant_id"] = html_escape(participant_id);
    values["group"] = html_escape(group);
    values["current_page"] = std::to_string(current_page);
    values["briefing_type_1"] = html_escape(briefing_type_1);
    values["briefing_type_2"] = html_escape(briefing_type_2);
    values["lowi_video"] = html_escape(lowi_video);
    values["test_checked"] = is_test ? " checked" : "";
    values["test_status"] = is_test ? "TEST" : "REAL";
    // When current_page is in this list, exactly one flag is " active". For example, current_page
    // 3 sets active_3 and leaves the seven others empty; a page not listed sets none.
    for (int page : {1, 2, 3, 4, 5, 6, 7, 9}) {
        values["active_" + std::to_string(page)] = page == current_page ? " active" : "";
    }

    // Script: literals.
    values["current_page_literal"] = std::to_string(current_page);
    values["briefing_type_1_literal"] = script_string_literal(briefing_type_1);
    values["lowi_images_literal"] = script_array_literal(lowi_images_json);
    values["paro_images_literal"] = script_array_literal(paro_images_json);
    values["lowi_video_literal"] = script_string_literal(lowi_video);
    values["paro_video_literal"] = script_string_literal(paro_video);

    // Fixed parts of the document.
    values["page_css"] = std::string(page_files::page_css);
    values["script"] = std::string(page_files::page_js);
    values["ethics"] = get_ethics_text();

    return fill_template(page_files::page_html, values);
}

}  // namespace velkor

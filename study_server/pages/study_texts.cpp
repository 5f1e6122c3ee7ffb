/*
 * Loads the study's own texts once at start-up and renders them into the ethics markup.
 * load_study_texts reads study_texts.json through read_study_texts into the shared current_texts,
 * and get_ethics_text renders that copy on each call via render_ethics_text. The kMembers table
 * links each JSON member name to a StudyTexts field, so reading, validation and the template names
 * all follow one list.
 */
#include "study_texts.h"

#include "common/bounded_json.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "markup_text.h"
#include "page_document.h"
#include "page_files.h"
#include "study_server/app/path_text.h"

namespace velkor {

namespace {

// Set once at start-up by load_study_texts, before the server thread runs;
// read-only afterwards.
StudyTexts& current_texts() {
    // A function-local static, constructed with the default texts on first use.
    static StudyTexts texts;
    return texts;
}

using Member = std::pair<const char*, std::string StudyTexts::*>;

// Adding a field here makes it readable from the file and available to the ethics template as
// {{name}}.
constexpr Member kMembers[] = {
    {"title", &StudyTexts::title},
    {"reference", &StudyTexts::reference},
    {"researcher_name", &StudyTexts::researcher_name},
    {"researcher_email", &StudyTexts::researcher_email},
    {"supervisor_name", &StudyTexts::supervisor_name},
    {"supervisor_email", &StudyTexts::supervisor_email},
    {"sponsor", &StudyTexts::sponsor},
    {"institution", &StudyTexts::institution},
    {"office", &StudyTexts::office},
    {"postal_address", &StudyTexts::postal_address},
    {"secretary_email", &StudyTexts::secretary_email},
    {"policy_url", &StudyTexts::policy_url},
};

}  // namespace

StudyTexts read_study_texts(const std::filesystem::path& file, std::vector<std::string>& problems) {
    StudyTexts texts;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problems.push_back("[WARNING] Cannot open " + utf8(file) + " - using the example study texts");
        return texts;
    }
    std::stringstream content;
    content << in.rdbuf();
    // A file that cannot be parsed, or that holds an array or a single value instead of an object,
    // keeps every default.
    nlohmann::json doc = velkor::parse_outside_json(content.str());
    if (doc.is_discarded() || !doc.is_object()) {
        problems.push_back("[WARNING] " + utf8(file) +
                           " is not a JSON object - fix it (see the README) or delete it; using the example study texts");
        return texts;
    }
    for (const auto& [name, member] : kMembers) {
        auto found = doc.find(name);
        if (found == doc.end()) {
            continue;
        }
        // A wrong type keeps only that field's default; the other members still apply.
        if (!found->is_string()) {
            problems.push_back("[WARNING] " + utf8(file) + ": \"" + name +
                               "\" must be a text - keeping the example value");
            continue;
        }
        texts.*member = found->get<std::string>();
    }
    // Each member is checked against all known names; every unknown one adds its own warning
    // without stopping the rest from loading.
    for (const auto& item : doc.items()) {
        bool known = false;
        for (const auto& [name, member] : kMembers) {
            known = known || item.key() == name;
        }
        if (!known) {
            problems.push_back("[WARNING] " + utf8(file) + ": unknown member \"" + item.key() + "\" ignored");
        }
    }
    return texts;
}

std::string render_ethics_text(const StudyTexts& texts) {
    std::map<std::string, std::string, std::less<>> values;
    for (const auto& [name, member] : kMembers) {
        values[name] = html_escape(texts.*member);
    }
    return fill_template(page_files::ethics_html, values);
}

std::string load_study_texts(const std::filesystem::path& app_dir) {
    const std::filesystem::path file = app_dir / "study_texts.json";
    std::error_code ec;
    // A file that does not exist, or whose existence cannot be checked, resets the texts to the
    // defaults with an empty report.
    if (!std::filesystem::exists(file, ec)) {
        current_texts() = StudyTexts{};
        return {};
    }
    std::vector<std::string> problems;
    current_texts() = read_study_texts(file, problems);
    std::string report;
    for (const auto& line : problems) {
        // Problems are joined by newlines with none at the end; for example, two warnings give
        // "w1\nw2".
        report += report.empty() ? line : "\n" + line;
    }
    return report;
}

// Rendered anew on every call from the texts set at start-up.
std::string get_ethics_text() {
    return render_ethics_text(current_texts());
}

}  // namespace velkor

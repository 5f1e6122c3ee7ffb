#pragma once
// The study's own texts for the study information on page 1. They belong to
// the study, not the program: a researcher sets them in study_texts.json in
// the application folder (see README.md here). The defaults are clearly
// fictional examples.

#include <filesystem>
#include <string>
#include <vector>

namespace velkor {

struct StudyTexts {
    std::string title = "Video or Text? Briefing Complex Approaches (Example Study)";
    std::string reference = "EXAMPLE-0000";
    std::string researcher_name = "Alex Example";
    std::string researcher_email = "researcher@example.org";
    std::string supervisor_name = "Dr. Sam Sample";
    std::string supervisor_email = "supervisor@example.org";
    std::string sponsor = "Example University";
    std::string institution = "Example University";
    std::string office = "Example Research Ethics Office";
    std::string postal_address = "1 Example Street, Exampletown EX1 0AA";
    std::string secretary_email = "ethics-office@example.org";
    std::string policy_url = "https://example.org/data-protection";
};

// Reads the texts from a study_texts.json file. Members that are missing keep
// their default; each member that is present but not a text, each unknown
// member and an unreadable or malformed file add one line to `problems`.
StudyTexts read_study_texts(const std::filesystem::path& file, std::vector<std::string>& problems);

// The study information markup for the given texts (every text HTML-escaped).
std::string render_ethics_text(const StudyTexts& texts);

}  // namespace velkor

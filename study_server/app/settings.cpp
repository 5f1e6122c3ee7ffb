/*
 * Loads Settings from an optional settings.json and from the environment. The file is read once
 * into a JSON object that is empty whenever the file cannot be used, so the lookups below never
 * have to check for it. Each text setting and BRIEFINGS is then taken from its environment
 * variable first and from the file second, and each value of the wrong kind is logged and skipped.
 */
#include "study_server/app/settings.h"

#include "common/bounded_json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "study_server/app/app_log.h"
#include "study_server/app/path_text.h"

namespace velkor {
namespace {

// The names Settings::load looks up; each is both the environment variable and the file member it
// is read from, and text_member must know every one of them.
const char* const kTextSettings[] = {"DO_API_URL", "DO_API_KEY", "ADMIN_PASSWORD", "CONTACT_EMAIL"};

// Maps a setting name to the field it fills; returns nullptr for any name outside kTextSettings.
std::string* text_member(Settings& settings, std::string_view name) {
    if (name == "DO_API_URL") return &settings.do_api_url;
    if (name == "DO_API_KEY") return &settings.do_api_key;
    if (name == "ADMIN_PASSWORD") return &settings.admin_password;
    if (name == "CONTACT_EMAIL") return &settings.contact_email;
    return nullptr;
}

// Reads settings.json; returns an empty object (and logs why) when it cannot.
nlohmann::json read_settings_file(const std::filesystem::path& file) {
    std::error_code error;
    // An error while checking counts as no file.
    if (!std::filesystem::exists(file, error)) {
        log_message("[SETTINGS] No settings file at " + utf8(file) +
                    ": using environment variables only (copy settings.example.json to settings.json to configure the study)");
        return nlohmann::json::object();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log_message("[SETTINGS ERROR] Cannot read settings file " + utf8(file) +
                    ": using environment variables only");
        return nlohmann::json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = velkor::parse_outside_json(text.str());
    if (parsed.is_discarded()) {
        log_message("[SETTINGS ERROR] Settings file " + utf8(file) +
                    " is not valid JSON: fix it (see settings.example.json); using environment variables only");
        return nlohmann::json::object();
    }
    // Valid JSON that is not an object, such as an array, is turned away so that the caller always
    // gets an object.
    if (!parsed.is_object()) {
        log_message("[SETTINGS ERROR] Settings file " + utf8(file) +
                    " must hold one JSON object: using environment variables only");
        return nlohmann::json::object();
    }
    return parsed;
}

void log_wrong_kind(const std::string& source, const std::string& name, const char* wanted) {
    log_message("[SETTINGS ERROR] " + name + " in " + source + " must be " + wanted + "; it is ignored");
}

}  // namespace

Settings Settings::load(const std::filesystem::path& app_dir) {
    Settings settings;
    const auto file = app_dir / "settings.json";
    const nlohmann::json values = read_settings_file(file);

    for (const char* name : kTextSettings) {
        std::string* target = text_member(settings, name);
        // A variable that is set but empty still wins, so DO_API_KEY="" clears a key that the file
        // holds.
        if (const char* env = std::getenv(name)) {
            *target = env;
        } else if (auto found = values.find(name); found != values.end()) {
            // A value of another kind, a number for example, is logged and the field stays empty.
            if (found->is_string())
                *target = found->get<std::string>();
            else
                log_wrong_kind(utf8(file), name, "a text");
        }
    }

    bool briefings_set = false;
    // Unlike the text settings, a BRIEFINGS variable that is not a JSON object does not hide the
    // file: it is logged and the file's object is used instead.
    if (const char* env = std::getenv("BRIEFINGS")) {
        auto parsed = velkor::parse_outside_json(env);
        if (!parsed.is_discarded() && parsed.is_object()) {
            settings.briefings = std::move(parsed);
            briefings_set = true;
        } else {
            log_wrong_kind("the environment", "BRIEFINGS", "a JSON object text");
        }
    }
    if (!briefings_set) {
        if (auto found = values.find("BRIEFINGS"); found != values.end()) {
            if (found->is_object())
                settings.briefings = *found;
            else
                log_wrong_kind(utf8(file), "BRIEFINGS", "an object");
        }
    }
    return settings;
}

}  // namespace velkor

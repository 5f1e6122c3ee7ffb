#pragma once
// Deployment settings, read from settings.json in the application folder; an
// environment variable of the same name overrides the file's value (for
// BRIEFINGS a JSON text). No value lives in the program text.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace velkor {

struct Settings {
    std::string do_api_url;        // DO_API_URL: base address of the cloud service
    std::string do_api_key;        // DO_API_KEY: never logged or shown
    std::string admin_password;    // ADMIN_PASSWORD: empty means admin login always fails
    nlohmann::json briefings = nlohmann::json::object();  // BRIEFINGS: {"LOWI":{"video","pdf"},"VNPB":{...}}
    std::string contact_email;     // CONTACT_EMAIL

    // Reads app_dir/settings.json and the environment. Problems (missing or
    // malformed file, a value of the wrong kind) are logged, one clear line
    // each, and the rest of the settings are still used.
    static Settings load(const std::filesystem::path& app_dir);
};

}  // namespace velkor

#pragma once
// The service's API key: DO_API_KEY from the environment, else the member
// DO_API_KEY of settings.json in the data folder. On a first start without
// either, a new key is generated and written there (owner-only file).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkor::cloud {

enum class KeyOrigin { environment, settings_file, generated };

struct ApiKey {
    std::string value;
    KeyOrigin origin;
};

// env_value is the environment's DO_API_KEY (nullopt when unset). Throws
// std::runtime_error with a user-facing message when settings.json exists
// but cannot be read or written, or a given key is empty.
ApiKey resolve_api_key(const std::filesystem::path& data_dir, const std::optional<std::string>& env_value);

// 64 lowercase hexadecimal characters from the system's random source.
std::string generate_api_key();

// Compares without an early exit, so the time taken says nothing about how
// much of an offered key was right.
bool keys_match(std::string_view expected, std::string_view offered);

// Replaces `file` with `settings`, written to a new file that is made
// owner-only before anything secret goes in, then renamed over it. Throws
// std::runtime_error naming the file when it cannot be written.
void write_owner_only_settings(const std::filesystem::path& file, const nlohmann::json& settings);

}  // namespace velkor::cloud

/*
 * Finds the service's API key by looking in three places in a fixed order: the given environment
 * value, then the DO_API_KEY member of settings.json in the data folder, then a newly generated
 * key. A generated key is stored in settings.json through write_owner_only_settings, and any other
 * members already in that file are kept. keys_match compares a stored key with an offered one
 * using SHA-256 digests and a constant-time comparison.
 */
#include "api_key.h"

#include "common/bounded_json.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace velkor::cloud {

namespace fs = std::filesystem;

std::string generate_api_key() {
    unsigned char bytes[32];
    // A failed random source stops key creation with an error rather than producing a weak key.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random source failed");
    static const char digits[] = "0123456789abcdef";
    std::string key;
    // Each of the 32 bytes becomes two hex digits, high nibble first, so 0xA7 gives "a7" and the
    // key is 64 characters long.
    for (unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 0x0f];
    }
    return key;
}

bool keys_match(std::string_view expected, std::string_view offered) {
    // Digests have a fixed length, so neither content nor length leaks.
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(offered.data()), offered.size(), b);
    // An empty expected key never matches, even when the offered key is also empty.
    return CRYPTO_memcmp(a, b, sizeof a) == 0 && !expected.empty();
}

ApiKey resolve_api_key(const fs::path& data_dir, const std::optional<std::string>& env_value) {
    if (env_value) {
        // A variable that is set but empty is rejected rather than treated as unset, so it cannot
        // fall through to the file.
        if (env_value->empty())
            throw std::runtime_error("DO_API_KEY is set but empty; set it to the study's API key or unset it");
        return {*env_value, KeyOrigin::environment};
    }

    fs::path file = data_dir / "settings.json";
    nlohmann::json settings = nlohmann::json::object();
    if (fs::exists(file)) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // The stream state is checked after the whole file is read, so a read failure is reported
        // before any parsing.
        if (!in) throw std::runtime_error("cannot read " + file.string() + "; check its permissions");
        settings = velkor::parse_outside_json(text.str());
        if (!settings.is_object())
            throw std::runtime_error(file.string() + " is not a JSON object; repair it or remove it to get a new key");
        if (auto it = settings.find("DO_API_KEY"); it != settings.end()) {
            if (!it->is_string() || it->get<std::string>().empty())
                throw std::runtime_error("DO_API_KEY in " + file.string() + " must be a non-empty text");
            return {it->get<std::string>(), KeyOrigin::settings_file};
        }
    }

    // Reached when the file is missing or has no DO_API_KEY member; an existing object keeps its
    // other members.
    settings["DO_API_KEY"] = generate_api_key();
    write_owner_only_settings(file, settings);
    return {settings["DO_API_KEY"].get<std::string>(), KeyOrigin::generated};
}

void write_owner_only_settings(const fs::path& file, const nlohmann::json& settings) {
    fs::path temp = file;
    temp += ".new";
    {
        // Made owner-only before anything secret goes in.
        std::ofstream create(temp, std::ios::trunc);
        if (!create) throw std::runtime_error("cannot write " + temp.string() + "; check the data folder");
    }
    // Permissions are set while the file is still empty, before any key is written into it.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::ofstream out(temp, std::ios::trunc);
    out << settings.dump(2) << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string() + "; check the data folder");
    // The old settings file stays as it was until this rename, so a failed write leaves it
    // untouched.
    fs::rename(temp, file);
}

}  // namespace velkor::cloud

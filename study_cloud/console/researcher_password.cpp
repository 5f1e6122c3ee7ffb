/*
 * Hashes and checks the researcher password with PBKDF2-HMAC-SHA256, using a 16-byte random salt
 * and a 32-byte result, stored as "pbkdf2-sha256$iterations$salt-hex$hash-hex".
 * resolve_researcher_password picks the source at startup: the environment value first, then a
 * plain password in settings.json, then a stored hash. Failing all three, it generates a password,
 * writes only its hash into the settings and returns the plain text once so it can be shown.
 */
#include "researcher_password.h"

#include "api_key.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velkor::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* scheme = "pbkdf2-sha256";
constexpr size_t salt_bytes = 16;
constexpr size_t hash_bytes = 32;

std::vector<unsigned char> random_bytes(size_t count) {
    std::vector<unsigned char> bytes(count);
    // When OpenSSL's generator fails, this throws rather than returning unfilled bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("the system's random source failed");
    return bytes;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations) {
    std::vector<unsigned char> out(hash_bytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("cannot hash the researcher password");
    return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// Accepts only lower-case hex, the form hex writes, so encoded() output parses back. Empty,
// odd-length or upper-case text gives no value.
std::optional<std::vector<unsigned char>> unhex(std::string_view text) {
    if (text.empty() || text.size() % 2) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace

PasswordVerifier PasswordVerifier::from_password(std::string_view password, int iterations) {
    PasswordVerifier v;
    v.iterations_ = iterations;
    // Draws a new salt on every call, so the same password encodes differently each time. A
    // password from the environment or the settings file is hashed afresh at each start.
    v.salt_ = random_bytes(salt_bytes);
    v.hash_ = derive(password, v.salt_, iterations);
    return v;
}

std::optional<PasswordVerifier> PasswordVerifier::parse(std::string_view encoded) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(encoded)};
    while (std::getline(in, part, '$')) parts.push_back(part);
    // Requires exactly four '$'-separated parts, the first naming the scheme.
    if (parts.size() != 4 || parts[0] != scheme) return std::nullopt;
    // At most nine digits keeps the value within 999999999, below the int limit, so stoi cannot
    // throw; 0 is refused just below.
    if (parts[1].empty() || parts[1].size() > 9 || parts[1].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int iterations = std::stoi(parts[1]);
    auto salt = unhex(parts[2]);
    auto hash = unhex(parts[3]);
    // The salt may be any non-empty length, but the hash must be 32 bytes to compare with derive's
    // output.
    if (iterations < 1 || !salt || !hash || hash->size() != hash_bytes) return std::nullopt;
    PasswordVerifier v;
    v.iterations_ = iterations;
    v.salt_ = *salt;
    v.hash_ = *hash;
    return v;
}

std::string PasswordVerifier::encoded() const {
    return std::string(scheme) + "$" + std::to_string(iterations_) + "$" + hex(salt_) + "$" + hex(hash_);
}

bool PasswordVerifier::matches(std::string_view offered) const {
    // The offer is hashed whatever its length, so timing tells nothing.
    auto candidate = derive(offered, salt_, iterations_);
    // CRYPTO_memcmp takes the same time wherever the bytes first differ.
    return candidate.size() == hash_.size() && CRYPTO_memcmp(candidate.data(), hash_.data(), hash_.size()) == 0;
}

std::string generate_password() {
    // 32 symbols: 24 letters and 8 digits.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";   // no 0/o, 1/l
    auto bytes = random_bytes(20);
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 5 == 0) out += '-';
        // 256 is a multiple of 32, so byte % 32 picks each symbol equally often. 20 symbols in
        // groups of five give 100 bits, shaped like "abcde-fghij-kmnpq-rstuv".
        out += alphabet[bytes[i] % 32];
    }
    return out;
}

ResearcherPassword resolve_researcher_password(const fs::path& data_dir, const std::optional<std::string>& env_value,
                                               const std::string& api_key) {
    // Rejects an empty password and one equal to the API key, naming its source in the error.
    auto check = [&api_key](const std::string& password, const std::string& where) {
        if (password.empty())
            throw std::runtime_error(where + " is empty; set a researcher password or remove it to get a new one");
        if (password == api_key)
            throw std::runtime_error(where + " equals the API key; choose a different researcher password");
    };
    // The environment value takes precedence over settings.json and is not written anywhere here.
    if (env_value) {
        check(*env_value, "VELKOR_RESEARCHER_PASSWORD");
        return {PasswordVerifier::from_password(*env_value), PasswordOrigin::environment, {}};
    }

    fs::path file = data_dir / "settings.json";
    nlohmann::json settings = nlohmann::json::object();
    if (fs::exists(file)) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) throw std::runtime_error("cannot read " + file.string() + "; check its permissions");
        settings = nlohmann::json::parse(text.str(), nullptr, false);
        if (!settings.is_object())
            throw std::runtime_error(file.string() + " is not a JSON object; repair it or remove it");
        // A plain password in the file takes precedence over a stored hash. It is hashed in memory
        // only, and the file is left as it is.
        if (auto it = settings.find(password_member); it != settings.end()) {
            if (!it->is_string())
                throw std::runtime_error(std::string(password_member) + " in " + file.string() + " must be a text");
            check(it->get<std::string>(), std::string(password_member) + " in " + file.string());
            return {PasswordVerifier::from_password(it->get<std::string>()), PasswordOrigin::settings_file, {}};
        }
        if (auto it = settings.find(password_hash_member); it != settings.end()) {
            auto verifier = it->is_string() ? PasswordVerifier::parse(it->get<std::string>()) : std::nullopt;
            if (!verifier)
                throw std::runtime_error(std::string(password_hash_member) + " in " + file.string() +
                                         " is damaged; remove it to get a new researcher password");
            return {*verifier, PasswordOrigin::settings_file, {}};
        }
    }

    // Reached when the file is missing or holds neither member. Members already in settings are
    // kept when the new hash is written back.
    std::string password = generate_password();
    PasswordVerifier verifier = PasswordVerifier::from_password(password);
    settings[password_hash_member] = verifier.encoded();
    write_owner_only_settings(file, settings);
    return {verifier, PasswordOrigin::generated, password};
}

}  // namespace velkor::cloud

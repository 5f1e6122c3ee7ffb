#pragma once
// The researcher console's password: VELKOR_RESEARCHER_PASSWORD from the
// environment, else the data folder's settings.json. On a first start
// without either, a password is generated, shown once, and only its salted
// hash is written to settings.json (owner-only file).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::cloud {

// Holds a salted PBKDF2 hash, never the password itself.
class PasswordVerifier {
public:
    static constexpr int default_iterations = 100000;

    // Hashes a password with a fresh random salt.
    static PasswordVerifier from_password(std::string_view password, int iterations = default_iterations);
    // Reads "pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX"; nullopt when malformed.
    static std::optional<PasswordVerifier> parse(std::string_view encoded);

    std::string encoded() const;
    // Takes the same time whatever part of the offer is right.
    bool matches(std::string_view offered) const;

private:
    int iterations_ = default_iterations;
    std::vector<unsigned char> salt_;
    std::vector<unsigned char> hash_;
};

enum class PasswordOrigin { environment, settings_file, generated };

struct ResearcherPassword {
    PasswordVerifier verifier;
    PasswordOrigin origin;
    std::string generated;   // the new password, only when origin is generated
};

// Member names in settings.json: a password written there by hand, or the
// hash of a generated one.
inline constexpr const char* password_member = "VELKOR_RESEARCHER_PASSWORD";
inline constexpr const char* password_hash_member = "VELKOR_RESEARCHER_PASSWORD_HASH";

// env_value is VELKOR_RESEARCHER_PASSWORD (nullopt when unset). The password
// must differ from api_key. Throws std::runtime_error with a message saying
// what to do when settings.json cannot be read or written, or the password
// is empty or equal to the API key.
ResearcherPassword resolve_researcher_password(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& env_value,
                                               const std::string& api_key);

// Four groups of five lowercase letters and digits, e.g. "k3f9a-...".
std::string generate_password();

}  // namespace velkor::cloud

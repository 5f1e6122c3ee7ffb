/*
 * Checks how the service's API key is obtained. resolve_api_key takes a data directory and an
 * optional environment value, and reports where the key came from. On a first start it writes a
 * generated key into settings.json with owner-only permissions, and later calls read that same key
 * back. An environment value wins without touching the file. A settings file that already holds
 * other fields keeps them, while a malformed one raises a runtime_error and is left byte for byte.
 * keys_match is checked on its own against near misses and empty keys.
 */
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_key.h"
#include "cloud_test_support.h"

namespace fs = std::filesystem;
using namespace velkor::cloud;

namespace {

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ApiKeyTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, removed afterwards, so a settings.json from one
    // test never reaches another.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_ = velkor::cloud::testing::make_temp_dir("velkor-cloud-key");
};

}  // namespace

TEST_F(ApiKeyTest, FirstStartGeneratesAKeyThatLaterStartsReuse) {
    ApiKey first = resolve_api_key(dir_, std::nullopt);
    EXPECT_EQ(first.origin, KeyOrigin::generated);
    // A fresh key must be exactly 64 lowercase hexadecimal characters.
    EXPECT_TRUE(std::regex_match(first.value, std::regex("[0-9a-f]{64}"))) << first.value;

    auto perms = fs::status(dir_ / "settings.json").permissions();
    // Masks out everything but the group and other bits; any of those set fails the test.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << "the key file must be owner-only";
    EXPECT_EQ(nlohmann::json::parse(read_text(dir_ / "settings.json"))["DO_API_KEY"], first.value);

    ApiKey second = resolve_api_key(dir_, std::nullopt);
    EXPECT_EQ(second.origin, KeyOrigin::settings_file);
    EXPECT_EQ(second.value, first.value);
    // A further generated key must differ from the stored one, so generation does not repeat its
    // output.
    EXPECT_NE(generate_api_key(), first.value);
}

TEST_F(ApiKeyTest, EnvironmentWinsOverTheFile) {
    resolve_api_key(dir_, std::nullopt);
    std::string before = read_text(dir_ / "settings.json");
    ApiKey key = resolve_api_key(dir_, std::string("from-the-environment"));
    EXPECT_EQ(key.origin, KeyOrigin::environment);
    EXPECT_EQ(key.value, "from-the-environment");
    EXPECT_EQ(read_text(dir_ / "settings.json"), before);
    // An empty environment string is refused with a runtime_error, not treated as absent and not
    // taken as a key.
    EXPECT_THROW(resolve_api_key(dir_, std::string()), std::runtime_error);
}

TEST_F(ApiKeyTest, KeepsOtherSettingsAndRefusesABrokenFile) {
    std::ofstream(dir_ / "settings.json") << R"({"NOTE": "kept"})";
    ApiKey key = resolve_api_key(dir_, std::nullopt);
    auto settings = nlohmann::json::parse(read_text(dir_ / "settings.json"));
    EXPECT_EQ(settings["NOTE"], "kept");
    EXPECT_EQ(settings["DO_API_KEY"], key.value);

    // Four malformed files: unparsable text, a non-string key, an empty key and a top-level array.
    // Each must throw and leave the file exactly as written.
    for (const char* broken : {"{not json", R"({"DO_API_KEY": 5})", R"({"DO_API_KEY": ""})", "[]"}) {
        std::ofstream(dir_ / "settings.json", std::ios::trunc) << broken;
        EXPECT_THROW(resolve_api_key(dir_, std::nullopt), std::runtime_error) << broken;
        EXPECT_EQ(read_text(dir_ / "settings.json"), broken) << "a broken file must be left for the researcher";
    }
}

TEST(KeysMatch, OnlyTheExactKeyMatches) {
    const std::string key(64, 'a');
    struct Case {
        std::string expected, offered;
        bool match;
    } cases[] = {
        {key, key, true},
        {key, std::string(63, 'a') + "b", false},
        {key, std::string(63, 'a'), false},
        {key, key + "a", false},
        {key, "", false},
        {"", "", false},   // an unset key must never open the door
    };
    // Each near miss differs from the expected key by one character or by length, and the last
    // case requires two empty strings not to match.
    for (const auto& c : cases) EXPECT_EQ(keys_match(c.expected, c.offered), c.match) << "'" << c.offered << "'";
}

/*
 * Checks Settings::load, which reads settings.json from a folder, lets environment variables
 * replace single values, and reports problems in the captured log. Each test starts and ends with
 * the five setting variables unset, writes the file through write_settings, and then loads it. A
 * file value survives unless the environment sets the same name, and a broken file or value yields
 * exactly one log line while the other values are still kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "log_capture.h"
#include "study_server/app/settings.h"

namespace velkor {
namespace {

using testing::LogCapture;

// These are the names load may take from the environment. SetUp and TearDown clear each one so
// that the host's variables cannot change a result or carry over into the next test.
const char* const kNames[] = {"DO_API_URL", "DO_API_KEY", "ADMIN_PASSWORD", "BRIEFINGS", "CONTACT_EMAIL"};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) ::unsetenv(name);
    }
    void TearDown() override {
        for (const char* name : kNames) ::unsetenv(name);
    }
    // The file is written in binary so the text reaches it byte for byte, in the folder that load
    // reads from.
    void write_settings(const std::string& text) {
        std::ofstream(log_.folder() / "settings.json", std::ios::binary) << text;
    }
    Settings load() { return Settings::load(log_.folder()); }

    LogCapture log_{"settings"};
};

const char* const kFullFile = R"({
  "DO_API_URL": "https://cloud.test",
  "DO_API_KEY": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "ADMIN_PASSWORD": "file-pass",
  "BRIEFINGS": {"LOWI": {"video": "v1", "pdf": "p1"}, "VNPB": {"video": "v2", "pdf": "p2"}},
  "CONTACT_EMAIL": "team@study.test"
})";

TEST_F(SettingsTest, ReadsEveryValueFromTheFile) {
    write_settings(kFullFile);
    const Settings s = load();
    EXPECT_EQ(s.do_api_url, "https://cloud.test");
    EXPECT_EQ(s.do_api_key, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(s.admin_password, "file-pass");
    EXPECT_EQ(s.briefings["VNPB"]["pdf"], "p2");
    EXPECT_EQ(s.contact_email, "team@study.test");
    EXPECT_EQ(log_.text(), "") << "a good file logs nothing";
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
    write_settings(kFullFile);
    ::setenv("DO_API_URL", "http://127.0.0.1:9", 1);
    ::setenv("ADMIN_PASSWORD", "", 1);  // set but empty: admin login stays off
    ::setenv("BRIEFINGS", R"({"LOWI":{"video":"env-v","pdf":"env-p"}})", 1);
    const Settings s = load();
    EXPECT_EQ(s.do_api_url, "http://127.0.0.1:9");
    EXPECT_EQ(s.admin_password, "");
    EXPECT_EQ(s.briefings["LOWI"]["video"], "env-v");
    // An environment BRIEFINGS replaces the file's object whole, so VNPB from the file is gone
    // rather than merged.
    EXPECT_FALSE(s.briefings.contains("VNPB"));
    EXPECT_EQ(s.contact_email, "team@study.test");
}

// Without a file, the fields keep their defaults, briefings is still an object, and the log names
// the missing path.
TEST_F(SettingsTest, MissingFileIsLoggedAndEnvironmentStillUsed) {
    ::setenv("DO_API_KEY", "secret-key-value", 1);
    const Settings s = load();
    EXPECT_EQ(s.do_api_key, "secret-key-value");
    EXPECT_TRUE(s.do_api_url.empty());
    EXPECT_TRUE(s.briefings.is_object());
    EXPECT_TRUE(log_.contains("No settings file at " + (log_.folder() / "settings.json").string())) << log_.text();
}

TEST_F(SettingsTest, BrokenValuesAreLoggedOneLineEachAndTheRestIsKept) {
    struct Case {
        const char* file;
        const char* log_part;
    };
    const Case cases[] = {
        {R"({"DO_API_URL": "https://x.test", )", "is not valid JSON"},
        {R"(["DO_API_URL"])", "must hold one JSON object"},
        {R"({"ADMIN_PASSWORD": 123456789, "CONTACT_EMAIL": "a@b.test"})", "ADMIN_PASSWORD in"},
        {R"({"BRIEFINGS": "not an object", "CONTACT_EMAIL": "a@b.test"})", "BRIEFINGS in"},
    };
    for (const auto& c : cases) {
        // Empties the log file before each case so that the single-line count below covers only
        // this load.
        std::ofstream(log_.file(), std::ios::trunc).close();
        write_settings(c.file);
        const Settings s = load();
        const std::string text = log_.text();
        EXPECT_NE(text.find(c.log_part), std::string::npos) << c.file << "\n" << text;
        EXPECT_NE(text.find("settings.json"), std::string::npos) << "the line names the file: " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_TRUE(s.admin_password.empty());
        EXPECT_TRUE(s.briefings.is_object());
    }
}

TEST_F(SettingsTest, MalformedBriefingsInEnvironmentKeepsTheFileValue) {
    write_settings(kFullFile);
    ::setenv("BRIEFINGS", "{not json", 1);
    const Settings s = load();
    EXPECT_EQ(s.briefings["LOWI"]["video"], "v1");
    EXPECT_TRUE(log_.contains("BRIEFINGS in the environment")) << log_.text();
}

// The file's DO_API_URL and BRIEFINGS have wrong types and the environment BRIEFINGS is an array,
// so several problems are logged. None of those lines may quote the key.
TEST_F(SettingsTest, TheKeyNeverReachesTheLog) {
    write_settings(R"({"DO_API_KEY": "very-secret-key", "DO_API_URL": 5, "BRIEFINGS": 1})");
    ::setenv("BRIEFINGS", "[]", 1);
    EXPECT_EQ(load().do_api_key, "very-secret-key");
    EXPECT_FALSE(log_.contains("very-secret-key")) << log_.text();
}

}  // namespace
}  // namespace velkor

/*
 * Drives the simulator link client through FakeSimConnect to test how it handles aircraft
 * system-state replies. Each reply is appended as a text block to aircraft_diagnostic.txt in a
 * Velkor folder under APPDATA, or under XDG_DATA_HOME when APPDATA is unset. The folder name taken
 * from the reply's path becomes the aircraft name in later FlightData samples. Each test points
 * APPDATA at a fresh temporary folder, connects, queues messages and calls processMessages itself,
 * then checks the console lines through outLines and the file's contents. A missing folder or
 * missing variables are shown to cost only the file, not the name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "client_fixture.h"
#include "test_environment.h"

namespace simlink::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Values for one sim-object data reply, used only to make the client deliver a FlightData sample.
const std::vector<double> kSample{1500.5, 110.25, 108.0, 271.5, -650.0, 53.75, 0.0, 47.26, 11.34};
constexpr const char* kC172Path = R"(C:\MSFS\Official\SimObjects\Airplanes\Asobo_C172SP_AS1000\aircraft.cfg)";

// APPDATA points at a fresh temporary folder for each test.
class AircraftStateTest : public ClientTest {
protected:
    // Hands one aircraft-state reply to the client as the dispatch thread would.
    void receiveReply(const std::string& path, std::uint32_t integer = 1, float floatValue = 0.0f) {
        // Request id 3 matches the Request ID line the diagnostic block is expected to show.
        fake_.queueMessage(FakeSimConnect::systemStateMessage(3, integer, floatValue, path));
        client_->processMessages();
    }

    FlightData nextSample() {
        FlightData received;
        // The callback captures received by reference, so it is reset right after processing to
        // leave no dangling capture.
        client_->dataCallback = [&](const FlightData& data) { received = data; };
        fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, kSample));
        client_->processMessages();
        client_->dataCallback = nullptr;
        return received;
    }

    TempFolder appDataFolder_;
    // Members are initialised in declaration order, so the folder exists before APPDATA points at
    // it and before the paths below are built from it.
    ScopedEnv appDataEnv_{"APPDATA", appDataFolder_.path().c_str()};
    const fs::path appData_ = pathFromUtf8(appDataFolder_.path());
    // The file name is appended directly, so velkorFolder's result must end in a separator.
    const std::string diagnosticFile_ = velkorFolder(appDataFolder_.path()) + "aircraft_diagnostic.txt";
};

TEST_F(AircraftStateTest, ReplyAppendsTheBlockAndNamesTheAircraft) {
    // The client does not create this folder, so tests that expect a file create it first.
    fs::create_directory(appData_ / "Velkor");
    connect();
    receiveReply(kC172Path, 7, 0.1f);

    EXPECT_THAT(outLines(), ElementsAre("[DIAG] Received aircraft system state",
                                        "[DIAG] Writing to: " + diagnosticFile_,
                                        "[OK] Aircraft detected from system state: 'C172SP_AS1000'",
                                        "[DIAG] Aircraft data dumped to: " + diagnosticFile_));
    const std::string block = readFile(diagnosticFile_);
    // Pins the whole block: a leading blank line, a timestamp of any value, a data size of 284,
    // the reply's integer and float, the quoted path with its length, and two trailing newlines.
    // Length 70 is the size of kC172Path.
    const std::regex layout(
        "\n"
        "=== AIRCRAFT SYSTEM STATE ===\n"
        "Timestamp: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n"
        "Data Size: 284 bytes\n"
        "Request ID: 3\n"
        "Integer Value: 7\n"
        "Float Value: 0\\.1\n"
        "\n"
        "Aircraft File Path:\n"
        "Full Path: 'C:\\\\MSFS\\\\Official\\\\SimObjects\\\\Airplanes\\\\Asobo_C172SP_AS1000\\\\aircraft\\.cfg'\n"
        "Length: 70 characters\n"
        "Extracted Aircraft Name: 'C172SP_AS1000'\n"
        "\n"
        "\n");
    EXPECT_TRUE(std::regex_match(block, layout)) << block;
    EXPECT_EQ(client_->aircraftName(), "C172SP_AS1000");

    const FlightData sample = nextSample();
    EXPECT_EQ(sample.aircraft_title, "C172SP_AS1000");
    // The type is the name's first four characters: C172 here, TBM9 for TBM930, and UNKN for
    // Unknown.
    EXPECT_EQ(sample.aircraft_type, "C172");
}

TEST_F(AircraftStateTest, EveryReplyAppendsABlockAndRenamesTheAircraft) {
    fs::create_directory(appData_ / "Velkor");
    { std::ofstream(pathFromUtf8(diagnosticFile_), std::ios::binary) << "earlier\n"; }
    connect();
    // 1234567.0f is expected as 1.23457e+06, which is default stream formatting with six
    // significant digits.
    receiveReply(kC172Path, 1, 1234567.0f);
    // 4294967295 is the largest uint32 value and must print without wrapping.
    receiveReply(R"(C:\Airplanes\Asobo_TBM930\aircraft.cfg)", 4294967295u, 2.5f);

    const std::string text = readFile(diagnosticFile_);
    EXPECT_EQ(text.rfind("earlier\n\n=== AIRCRAFT SYSTEM STATE ===\n", 0), 0u) << "appended, not truncated";
    EXPECT_NE(text.find("Float Value: 1.23457e+06\n"), std::string::npos);
    EXPECT_NE(text.find("Integer Value: 4294967295\nFloat Value: 2.5\n"), std::string::npos);
    // The trailing newlines of one block and the leading newline of the next make four newlines
    // between blocks.
    EXPECT_NE(text.find("Extracted Aircraft Name: 'C172SP_AS1000'\n\n\n\n=== AIRCRAFT SYSTEM STATE ==="),
              std::string::npos);
    EXPECT_EQ(client_->aircraftName(), "TBM930");
    EXPECT_EQ(nextSample().aircraft_type, "TBM9");
}

TEST_F(AircraftStateTest, NamesThatFallBackToTheDefaultLabel) {
    fs::create_directory(appData_ / "Velkor");
    connect();
    struct Case {
        const char* path;
        const char* title;
        const char* type;
    };
    // An Unknown name gives the title Unknown and the type UNKN. The empty name and config both
    // give the default label with the type Connected.
    const Case cases[] = {
        {R"(C:\Airplanes\Asobo_\aircraft.cfg)", "MSFS 2024 Aircraft", "Connected"},
        {"aircraft.cfg", "Unknown", "UNKN"},
        {R"(C:\Airplanes\A320\config\aircraft.cfg)", "MSFS 2024 Aircraft", "Connected"},
        {R"(\aircraft.cfg)", "Unknown", "UNKN"},
    };
    for (const Case& c : cases) {
        receiveReply(c.path);
        const FlightData sample = nextSample();
        EXPECT_EQ(sample.aircraft_title, c.title) << c.path;
        EXPECT_EQ(sample.aircraft_type, c.type) << c.path;
    }
}

TEST_F(AircraftStateTest, FullLengthPathIsReadWithinTheMessage) {
    fs::create_directory(appData_ / "Velkor");
    connect();
    // Fill the whole path field with no terminating NUL.
    auto message = FakeSimConnect::systemStateMessage(3, 0, 0, "");
    // kMaxPath - 24 leaves room for the 24-character prefix, so the path fills the field exactly.
    const std::string longPath = R"(C:\Airplanes\Asobo_Long\)" + std::string(kMaxPath - 24, 'x');
    ASSERT_EQ(longPath.size(), kMaxPath);
    // The path overwrites the field in place with no NUL after it, so its length must be read as
    // 260, the field's size, and not run past it.
    std::copy(longPath.begin(), longPath.end(), message.begin() + kSystemStatePathOffset);
    fake_.queueMessage(message);
    client_->processMessages();
    EXPECT_NE(readFile(diagnosticFile_).find("Length: 260 characters\n"), std::string::npos);
    // The name is the folder in front of the x's, with the prefix dropped.
    EXPECT_EQ(client_->aircraftName(), "Long");
}

// Without a diagnostic file the error line stays, and the aircraft is named
// all the same.
TEST_F(AircraftStateTest, WithoutADiagnosticFileTheAircraftIsNamedAnyway) {
    connect();
    receiveReply(kC172Path);  // the Velkor folder does not exist
    EXPECT_THAT(outLines(), ElementsAre("[DIAG] Received aircraft system state",
                                        "[DIAG ERROR] Could not open diagnostic file: " + diagnosticFile_,
                                        "[OK] Aircraft detected from system state: 'C172SP_AS1000'"));
    EXPECT_FALSE(fs::exists(appData_ / "Velkor")) << "the folder is not created";
    const FlightData sample = nextSample();
    EXPECT_EQ(sample.aircraft_title, "C172SP_AS1000");
    EXPECT_EQ(sample.aircraft_type, "C172");

    // Clearing the captured output leaves only the second reply's lines to check.
    out_.clear();
    // With APPDATA, XDG_DATA_HOME and HOME all unset, the client reports the APPDATA error and
    // writes no file.
    ScopedEnv noAppData("APPDATA", nullptr);
    ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    receiveReply(R"(C:\Airplanes\Asobo_TBM930\aircraft.cfg)");
    EXPECT_THAT(outLines(), ElementsAre("[DIAG] Received aircraft system state",
                                        "[DIAG ERROR] Could not get APPDATA path",
                                        "[OK] Aircraft detected from system state: 'TBM930'"));
    EXPECT_EQ(client_->aircraftName(), "TBM930");
}

TEST_F(AircraftStateTest, WithoutAppDataTheXdgDataFolderHoldsTheDiagnosticFile) {
    TempFolder xdg;
    fs::create_directory(fs::path(xdg.path()) / "Velkor");
    ScopedEnv noAppData("APPDATA", nullptr);
    ScopedEnv xdgData("XDG_DATA_HOME", xdg.path().c_str());
    connect();
    receiveReply(kC172Path);
    // Without APPDATA the file goes under XDG_DATA_HOME/Velkor, joined with /.
    const std::string file = xdg.path() + "/Velkor/aircraft_diagnostic.txt";
    EXPECT_THAT(outLines(), ElementsAre("[DIAG] Received aircraft system state", "[DIAG] Writing to: " + file,
                                        "[OK] Aircraft detected from system state: 'C172SP_AS1000'",
                                        "[DIAG] Aircraft data dumped to: " + file));
    EXPECT_NE(readFile(file).find("Extracted Aircraft Name: 'C172SP_AS1000'\n"), std::string::npos);
}

}  // namespace
}  // namespace simlink::testing

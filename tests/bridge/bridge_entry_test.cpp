/*
 * Unit tests for the bridge's entry points: parsing of the command line, the simple test mode's
 * connect-and-retry dialogue driven by scripted keys and a captured console, and the exit codes of
 * file mode when the simulator cannot be reached or an exception escapes. Every test runs against
 * FakeSimConnect, whose fixed or queued results decide whether an open succeeds and whose call log
 * shows how often the simulator was opened and closed.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "bridge_entry.h"
#include "bridge_test_support.h"
#include "console.h"
#include "fake_simconnect.h"

namespace {

using bridge::CommandLine;
using bridge::parseCommandLine;
using bridge::testing::CapturedOutput;
using bridge::testing::TempFolder;
using simlink::testing::FakeSimConnect;

// Only the exact token --file-mode turns file mode on, and the single argument after it becomes
// the data folder as is, even when it is another --file-mode, empty or padded with spaces; later
// repeats are ignored. For example {"-v","x","--file-mode","/data","--file-mode","/other"} gives
// /data, while a trailing --file-mode with nothing after it gives an empty folder, and upper case,
// a single dash, the =form or a trailing space leave file mode off.
TEST(CommandLineTest, OnlyTheFirstExactFileModeOptionCounts) {
    struct Case {
        std::vector<std::string> arguments;
        bool fileMode;
        std::string folder;
    };
    const Case cases[] = {
        {{}, false, ""},
        {{"--file-mode", "C:\\Velkor\\temp"}, true, "C:\\Velkor\\temp"},
        {{"-v", "x", "--file-mode", "/data", "--file-mode", "/other"}, true, "/data"},
        {{"--file-mode", "--file-mode"}, true, "--file-mode"},
        {{"--file-mode"}, true, ""},
        {{"--file-mode", ""}, true, ""},
        {{"--file-mode", " spaced /folder "}, true, " spaced /folder "},
        {{"--FILE-MODE", "/data"}, false, ""},
        {{"-file-mode", "/data"}, false, ""},
        {{"--file-mode=/data"}, false, ""},
        {{"/data", "--file-mode "}, false, ""},
    };
    for (const auto& c : cases) {
        const CommandLine result = parseCommandLine(c.arguments);
        EXPECT_EQ(result.fileMode, c.fileMode) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.dataFolder, c.folder) << ::testing::PrintToString(c.arguments);
    }
}

// Keys handed to the dialogue one after another.
std::function<int()> keys(std::deque<int> pressed) {
    // The deque is captured by value and the lambda is mutable, so each reader pops from its own
    // copy; throwing once it runs dry turns an extra key read by the dialogue into a test failure
    // instead of a hang.
    return [pressed]() mutable {
        if (pressed.empty()) throw std::logic_error("the dialogue read more keys than were pressed");
        const int key = pressed.front();
        pressed.pop_front();
        return key;
    };
}

// Expected console lines: the banner printed once at start, the failure block after each failed
// open, and the retry block printed after a key other than escape.
const std::vector<std::string> kBanner = {"MSFS Velkor Tracker - Simple Version", "====================================",
                                          "Version: 0.0.1", "", "Connecting to Microsoft Flight Simulator..."};
const std::vector<std::string> kFailure = {"[CUSTOM ERROR] Failed to connect to Flight Simulator",
                                           "Make sure Microsoft Flight Simulator is running.", "",
                                           "Press ENTER to try again, or ESC to exit..."};
const std::vector<std::string> kRetry = {"", "Connecting to Microsoft Flight Simulator..."};

// Concatenates the blocks in the given order, so a whole expected dialogue is written as a
// sequence of these constants.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each of the three queued failures is answered by a retry key (newline, space and q all count),
// the fourth open connects, and the last key, x, answers the closing any-key prompt; hence four
// opens and one close.
TEST(SimpleTestModeTest, AnyKeyButEscapeRetriesUntilTheConnectionSucceeds) {
    FakeSimConnect fake;
    fake.queueResults("SimConnect_Open", {simlink::kSimFail, simlink::kSimFail, simlink::kSimFail});
    CapturedOutput out;
    EXPECT_EQ(bridge::runSimpleTestMode(fake.api(), out, keys({'\n', ' ', 'q', 'x'})), 0);

    const auto lines = out.lines();
    const std::vector<std::string> dialogue =
        joined({kBanner, kFailure, kRetry, kFailure, kRetry, kFailure, kRetry,
                {"[OK] Connected to Flight Simulator!", "SimConnect connection successful.", "",
                 "This is the simple test version."}});
    // Only the fixed dialogue is compared exactly; the hint lines after it are checked by shape,
    // so at least four more lines must follow: two hints, a blank line and the exit prompt.
    ASSERT_GE(lines.size(), dialogue.size() + 4);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(dialogue.size())), dialogue);
    // Two hint lines, the second indented by two spaces, then the closing lines.
    EXPECT_FALSE(lines[dialogue.size()].empty());
    EXPECT_EQ(lines[dialogue.size() + 1].rfind("  ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"", "Press any key to exit..."}));

    const auto opens = fake.calls("SimConnect_Open");
    ASSERT_EQ(opens.size(), 4u);
    // After the client name the fake records the remaining open arguments as text: a null window
    // handle, message 0, a null event handle and configuration index 0.
    EXPECT_EQ(opens[0].args, (std::vector<std::string>{"MSFS Velkor Tracker Simple", "null", "0", "null", "0"}));
    // One close only: the connection opened on the fourth try is released, while the failed opens
    // leave nothing to close.
    EXPECT_EQ(fake.calls("SimConnect_Close").size(), 1u);
}

// Escape and ended input behave alike: after one retry on a, the second prompt ends with
// Exiting..., code 0, two opens and no close, since no open ever succeeded.
TEST(SimpleTestModeTest, EscapeOrEndedInputExits) {
    for (int key : {bridge::kEscapeKey, bridge::kEndOfInput}) {
        FakeSimConnect fake;
        fake.setResult("SimConnect_Open", simlink::kSimFail);
        CapturedOutput out;
        EXPECT_EQ(bridge::runSimpleTestMode(fake.api(), out, keys({'a', key})), 0);
        EXPECT_EQ(out.lines(), joined({kBanner, kFailure, kRetry, kFailure, {"Exiting..."}}));
        EXPECT_EQ(fake.calls("SimConnect_Open").size(), 2u);
        EXPECT_TRUE(fake.calls("SimConnect_Close").empty());
    }
}

// Gives runFileMode an environment whose output and error streams are captured, with a fresh fake
// simulator and temporary data folder for every test.
class FileModeTest : public ::testing::Test {
protected:
    bridge::BridgeEnvironment environment() {
        bridge::BridgeEnvironment env;
        env.out = &out_;
        env.err = &err_;
        return env;
    }
    FakeSimConnect fake_;
    TempFolder data_;
    CapturedOutput out_;
    CapturedOutput err_;
};

// A failed open is not an error exit: the run returns 0 after announcing the folder and data file,
// and it still calls the handler installer it was given.
TEST_F(FileModeTest, UnreachableSimulatorEndsWithCodeZero) {
    fake_.setResult("SimConnect_Open", simlink::kSimFail);
    bool handlerInstalled = false;
    const int code = bridge::runFileMode(fake_.api(), data_.path(), [&] { handlerInstalled = true; }, environment());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(handlerInstalled);
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{
                                "[PORTABLE] Using portable temp directory: " + data_.path(),
                                "[BRIDGE] Data file: " + data_.file("current_flight_data.json"),
                                "Starting MSFS Velkor Tracker (File-based Bridge)...",
                                "Data files location: " + data_.file("current_flight_data.json"), "",
                                "[CUSTOM ERROR] Failed to connect to SimConnect",
                                "Make sure Microsoft Flight Simulator is running."}));
    // The same failure is reported once on the error stream, in wording different from the
    // standard output's.
    EXPECT_EQ(err_.text(), "[CUSTOM ERROR] Failed to connect to MSFS SimConnect\n");
}

// Only the open function is swapped for one that throws; runFileMode catches the exception, writes
// its message with the error prefix to the error stream and returns 1. No handler installer is
// passed here.
TEST_F(FileModeTest, EscapedExceptionEndsWithCodeOneAfterTeardown) {
    simlink::SimConnectApi api = fake_.api();
    api.SimConnect_Open = [](simlink::SimHandle*, const char*, void*, std::uint32_t, void*,
                             std::uint32_t) -> simlink::SimResult { throw std::runtime_error("out of handles"); };
    const int code = bridge::runFileMode(api, data_.path(), nullptr, environment());
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err_.text(), "[CUSTOM ERROR] out of handles\n");
}

}  // namespace

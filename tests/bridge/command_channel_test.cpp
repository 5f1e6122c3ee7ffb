/*
 * Checks how the bridge's command channel reads python_commands.txt in the data folder on each
 * checkCommands pass. A table of file contents is written byte for byte, and each row is checked
 * for the lines the channel prints, the first recorded simulator call with its id argument, and
 * the file being emptied. A second pass must then report an empty file. Further tests cover
 * starting and stopping a test through the file, an empty first line that leaves the file
 * untouched, a missing file that prints nothing, and a throwing action that keeps its command for
 * a retry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "bridge_fixture.h"

namespace {

using bridge::testing::readFile;
using bridge::testing::writeFileBytes;

class CommandChannelTest : public bridge::testing::BridgeFixture {
protected:
    // Console lines after the set-up and connection lines.
    std::vector<std::string> linesSince(std::size_t first) const {
        // Clamping `first` to the current line count makes an index past the end yield an empty
        // vector instead of an iterator beyond end().
        auto lines = out_.lines();
        return {lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end()};
    }

    std::string commandFile() const { return data_.file("python_commands.txt"); }
};

// bridgeLines must match the start of what the pass prints. A null simulatorCall means the pass
// makes no call at all and prints nothing beyond bridgeLines.
struct CommandCase {
    const char* name;
    std::string fileContent;
    std::vector<std::string> bridgeLines;  // lines printed by the channel itself
    const char* simulatorCall;             // the call the command leads to, or nullptr
    std::string eventOrDefinition;         // its event id / definition id argument
};

// The rows pin down the parse. Only the first line counts, and one trailing LF or CRLF is removed.
// Matching is exact and case-sensitive, so lower case, a trailing space, leading extra bytes or a
// lone final CR all yield an unknown command.
TEST_F(CommandChannelTest, CommandTable) {
    const CommandCase cases[] = {
        {"regular pause", "PAUSE_REGULAR\n",
         {"[DEBUG] Processing command: 'PAUSE_REGULAR'", "[OK] Executing regular pause"},
         "SimConnect_TransmitClientEvent", "4"},
        {"unpause", "UNPAUSE", {"[DEBUG] Processing command: 'UNPAUSE'", "[OK] Executing unpause"},
         "SimConnect_TransmitClientEvent", "5"},
        {"active pause", "PAUSE_ACTIVE\r\n",
         {"[DEBUG] Processing command: 'PAUSE_ACTIVE'", "[OK] Executing active pause"},
         "SimConnect_TransmitClientEvent", "6"},
        {"sim pause", "PAUSE_SIM\n", {"[DEBUG] Processing command: 'PAUSE_SIM'", "[OK] Executing sim pause"},
         "SimConnect_TransmitClientEvent", "7"},
        {"fuel", "SET_STANDARD_FUEL\n",
         {"[DEBUG] Processing command: 'SET_STANDARD_FUEL'", "[OK] Setting standard fuel load (5T)"},
         "SimConnect_SetDataOnSimObject", "103"},
        {"position", "POSITION_RTT\n",
         {"[DEBUG] Processing command: 'POSITION_RTT'", "[OK] Positioning aircraft at RTT Rattenberg"},
         "SimConnect_SetDataOnSimObject", "100"},
        {"only the first line counts", "UNPAUSE\nPAUSE_SIM\n",
         {"[DEBUG] Processing command: 'UNPAUSE'", "[OK] Executing unpause"}, "SimConnect_TransmitClientEvent", "5"},
        {"lower case", "pause_sim\n",
         {"[DEBUG] Processing command: 'pause_sim'", "[DEBUG] Unknown command: pause_sim"}, nullptr, ""},
        {"trailing space", "PAUSE_SIM \r\n",
         {"[DEBUG] Processing command: 'PAUSE_SIM '", "[DEBUG] Unknown command: PAUSE_SIM "}, nullptr, ""},
        {"byte-order mark", "\xEF\xBB\xBFPAUSE_SIM\n",
         {"[DEBUG] Processing command: '\xEF\xBB\xBFPAUSE_SIM'", "[DEBUG] Unknown command: \xEF\xBB\xBFPAUSE_SIM"},
         nullptr, ""},
        {"lone CR at the end is part of the word", "UNPAUSE\r",
         {"[DEBUG] Processing command: 'UNPAUSE\r'", "[DEBUG] Unknown command: UNPAUSE\r"}, nullptr, ""},
    };
    // A single connected bridge serves every row, so clearing the fake's calls before each row
    // keeps earlier rows' calls out of the checks.
    auto bridge = connectedBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clearCalls();
        writeFileBytes(commandFile(), c.fileContent);
        // Taking the line count before the pass lets linesSince isolate what this one pass
        // printed.
        const std::size_t before = out_.lines().size();
        bridge->checkCommands();

        const auto lines = linesSince(before);
        ASSERT_GE(lines.size(), c.bridgeLines.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.bridgeLines.size())),
                  c.bridgeLines);
        EXPECT_TRUE(std::filesystem::exists(simlink::pathFromUtf8(commandFile())));
        EXPECT_EQ(readFile(commandFile()), "") << "handled commands are erased, with every line after them";
        if (c.simulatorCall) {
            const auto calls = fake_.calls(c.simulatorCall);
            ASSERT_FALSE(calls.empty());
            // For SimConnect_TransmitClientEvent the id is the second argument, and for
            // SimConnect_SetDataOnSimObject it is the first, so the index follows the call.
            EXPECT_EQ(calls[0].args[c.simulatorCall == std::string("SimConnect_TransmitClientEvent") ? 1 : 0],
                      c.eventOrDefinition);
            // A single command must never send more than one client event in a pass.
            EXPECT_TRUE(fake_.calls("SimConnect_TransmitClientEvent").size() <= 1u);
        } else {
            EXPECT_EQ(lines.size(), c.bridgeLines.size());
            EXPECT_TRUE(fake_.calls().empty());
        }

        // Each command runs once: the next pass finds the file empty.
        const std::size_t afterCommand = out_.lines().size();
        fake_.clearCalls();
        bridge->checkCommands();
        // The file still exists but is now empty, so the follow-up pass prints exactly one line
        // and calls nothing.
        EXPECT_EQ(linesSince(afterCommand), std::vector<std::string>{"[DEBUG] Command file empty"});
        EXPECT_TRUE(fake_.calls().empty());
    }
}

TEST_F(CommandChannelTest, StartAndStopTestThroughTheFile) {
    auto bridge = connectedBridge();
    writeFileBytes(commandFile(), "START_TEST\r\n");
    bridge->checkCommands();
    EXPECT_TRUE(bridge->testActive());
    EXPECT_TRUE(out_.contains("[OK] Test started - Data collection active"));
    EXPECT_EQ(readFile(commandFile()), "");

    writeFileBytes(commandFile(), "STOP_TEST\n");
    bridge->checkCommands();
    EXPECT_FALSE(bridge->testActive());
    EXPECT_TRUE(out_.contains("[OK] Test stopped - Data saved to AppData/Velkor/"));
}

// A first line that is empty or holds only CR counts as an empty file. The PAUSE_SIM on the next
// line is never reached and nothing is erased, so every pass reports an empty file again.
TEST_F(CommandChannelTest, EmptyFirstLineHidesTheCommandOnEveryPass) {
    auto bridge = connectedBridge();
    for (const std::string content : {"\nPAUSE_SIM\n", "\r\nPAUSE_SIM\n", ""}) {
        writeFileBytes(commandFile(), content);
        const std::size_t before = out_.lines().size();
        bridge->checkCommands();
        bridge->checkCommands();
        EXPECT_EQ(linesSince(before),
                  (std::vector<std::string>{"[DEBUG] Command file empty", "[DEBUG] Command file empty"}));
        EXPECT_EQ(readFile(commandFile()), content) << "the file is left as it is";
    }
    EXPECT_TRUE(fake_.calls().empty());
}

// With no file present, a pass prints nothing and does not create the file.
TEST_F(CommandChannelTest, MissingFileIsSilent) {
    auto bridge = connectedBridge();
    const std::size_t before = out_.lines().size();
    bridge->checkCommands();
    EXPECT_TRUE(linesSince(before).empty());
    EXPECT_FALSE(std::filesystem::exists(simlink::pathFromUtf8(commandFile())));
}

// The fake's TransmitClientEvent is swapped for one that throws. The exception text is printed as
// the pass's last line and the command stays in the file, so each later pass retries it and fails
// the same way.
TEST_F(CommandChannelTest, FailingActionIsReportedAndRetriedOnTheNextPass) {
    simlink::SimConnectApi throwing = fake_.api();
    throwing.SimConnect_TransmitClientEvent = [](simlink::SimHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t, std::uint32_t) -> simlink::SimResult {
        throw std::runtime_error("link lost");
    };
    auto bridge = connectedBridge(throwing);
    writeFileBytes(commandFile(), "UNPAUSE\n");
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t before = out_.lines().size();
        bridge->checkCommands();
        const auto lines = linesSince(before);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[DEBUG] Command file error: link lost");
        EXPECT_EQ(readFile(commandFile()), "UNPAUSE\n") << "pass " << pass;
    }
}

}  // namespace

// The velkor-sim-standin program run as a process, from the build tree and
// from an installed copy.

#include "child_process.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <regex>

namespace standin::test {
namespace {

namespace fs = std::filesystem;

// The program's path comes from a macro supplied by the build.
const std::string kProgram = VELKOR_STANDIN_PROGRAM;

std::uint16_t listeningPort(ChildProcess& child) {
    // The listening line is printed before the frames-per-second line, so reading up to that
    // phrase captures it.
    const std::string text = child.readErrorUntil(" frames per second", 10s);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) {
        ADD_FAILURE() << "no listening line in: " << text;
        // Returns 0 as a failure value, which callers reject with ASSERT_NE.
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(StandinProgram, RejectsBadOptionsWithUsage) {
    const std::vector<std::vector<std::string>> cases{
        {"--rate", "0"}, {"--rate", "fast"}, {"--time-scale", "-2"}, {"--port", "70000"}, {"--port"}, {"--bogus"}};
    for (const auto& extra : cases) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra.front());
        ChildProcess child(argv);
        // Option errors exit with 2, while scenario errors in the next test exit with 1.
        EXPECT_EQ(child.wait(10s), 2);
        const std::string text = child.readErrorUntil("usage:", 1s);
        EXPECT_NE(text.find("[ERROR] "), std::string::npos) << text;
        EXPECT_NE(text.find("usage:"), std::string::npos) << text;
    }
}

TEST(StandinProgram, ScenarioWithABadFieldStopsWithFileAndField) {
    // The process id in the file name keeps concurrent test runs from writing the same file.
    const fs::path file = fs::temp_directory_path() / ("standin-bad-" + std::to_string(::getpid()) + ".json");
    // Longitude 200 in the first waypoint is out of range, so the error must name the file and the
    // field path waypoints[0].longitude.
    std::ofstream(file) << R"({"fuel_burn_gph": 60, "fuel_gallons": {"left_main": 1, "right_main": 1, "center": 0},
        "waypoints": [{"latitude": 47.0, "longitude": 200.0, "altitude_ft": 9000, "airspeed_kt": 220},
                      {"latitude": 47.1, "longitude": 11.0, "altitude_ft": 8000, "airspeed_kt": 200}]})";
    ChildProcess child({kProgram, "--port", "0", "--scenario", file.string()});
    EXPECT_EQ(child.wait(10s), 1);
    const std::string text = child.readErrorUntil("longitude", 1s);
    EXPECT_NE(text.find(file.string() + ": waypoints[0].longitude: must be from -180 to 180"), std::string::npos)
        << text;
    fs::remove(file);

    ChildProcess missing({kProgram, "--port", "0", "--scenario", "no-such-scenario"});
    EXPECT_EQ(missing.wait(10s), 1);
    // The bare name is looked up with ".json" appended, as the expected message shows.
    EXPECT_NE(missing.readErrorUntil("cannot be read", 1s).find("no-such-scenario.json: cannot be read"),
              std::string::npos);
}

class StandinProgramTest : public StandinTest {};

TEST_F(StandinProgramTest, FliesANamedScenarioAndObeysStandardInput) {
    ChildProcess child({kProgram, "--port", "0", "--scenario", "vqpr", "--rate", "40", "--aircraft-path",
                        "C:\\Sims\\Airplanes\\Asobo_TBM930\\aircraft.cfg"});
    const std::uint16_t port = listeningPort(child);
    ASSERT_NE(port, 0);
    // The client is pointed at the child process, and server_ stays null, so TearDown only closes
    // the handle.
    pointClientAt(port);
    const simlink::SimHandle h = open();
    ASSERT_NE(h, nullptr);
    defineFlightData(h);
    requestFlightData(h);
    const auto sample = nextSample(h);
    ASSERT_TRUE(sample);
    EXPECT_NEAR(sample->doubles()[7], 27.70, 0.01);  // near the Paro scenario's entry point
    EXPECT_NEAR(sample->doubles()[8], 89.15, 0.01);

    ASSERT_EQ(api_.SimConnect_RequestSystemState(h, 3, "AircraftLoaded"), simlink::kSimOk);
    const auto state = waitForKind(h, simlink::kRecvSystemState);
    ASSERT_TRUE(state);
    EXPECT_STREQ(state->as<simlink::RecvSystemState>().path, "C:\\Sims\\Airplanes\\Asobo_TBM930\\aircraft.cfg");

    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(h, 4, "Pause"), simlink::kSimOk);
    // Standard input and the connection are separate roads: make sure the
    // subscription has arrived before the pause is typed.
    ASSERT_EQ(api_.SimConnect_RequestSystemState(h, 1, "Sim"), simlink::kSimOk);
    ASSERT_TRUE(waitForKind(h, simlink::kRecvSystemState));
    child.writeLine("pause");
    const auto paused = waitForKind(h, simlink::kRecvEvent);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->as<simlink::RecvEvent>().eventId, 4u);

    // Quit is expected to reach the one connected client as a Quit message, the process to exit
    // with 0, and the log to report how many clients were told.
    child.writeLine("quit");
    EXPECT_TRUE(waitForKind(h, simlink::kRecvQuit));
    EXPECT_EQ(child.wait(10s), 0);
    const std::string log = child.readErrorUntil("quit:", 1s);
    EXPECT_NE(log.find("paused by pause command"), std::string::npos) << log;
    EXPECT_NE(log.find("quit: told 1 client(s)"), std::string::npos) << log;
}

TEST(StandinInstall, InstalledProgramFindsItsScenariosByName) {
    const fs::path prefix = fs::temp_directory_path() / ("standin-install-" + std::to_string(::getpid()));
    // Installs only the standin component into a temporary prefix and discards the installer's
    // output.
    const std::string install = std::string("\"") + VELKOR_CMAKE_COMMAND + "\" --install \"" + VELKOR_BINARY_DIR +
                                "\" --component standin --prefix \"" + prefix.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    const fs::path program = prefix / "tools" / "velkor-sim-standin";
    ASSERT_TRUE(fs::exists(program));
    // Each scenario name must be resolved relative to the installed program, not the build tree.
    for (const char* name : {"lowi", "vqpr"}) {
        SCOPED_TRACE(name);
        ChildProcess child({program.string(), "--port", "0", "--scenario", name});
        const std::string text = child.readErrorUntil(" frames per second", 10s);
        EXPECT_NE(text.find("listening on 127.0.0.1:"), std::string::npos) << text;
        child.writeLine("quit");
        EXPECT_EQ(child.wait(10s), 0);
    }
    // The prefix is removed only when the earlier assertions pass.
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace standin::test

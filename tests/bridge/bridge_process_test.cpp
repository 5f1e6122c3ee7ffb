// The bridge program run for real: against the simulator stand-in in file
// mode, without any simulator, and in the simple test mode on a terminal.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "bridge_test_support.h"
#include "child_process.h"

namespace {

using bridge::testing::ChildProcess;
using bridge::testing::eventually;
using bridge::testing::readFile;
using bridge::testing::linesOf;
using bridge::testing::unusedLoopbackPort;
using bridge::testing::TempFolder;
using bridge::testing::writeFileBytes;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns nothing when the file holds no complete JSON document, for example while it is empty, so
// polling callers try again instead of getting an exception from parse().
std::optional<json> readJson(const std::string& path) {
    const std::string text = readFile(path);
    if (!json::accept(text)) return std::nullopt;
    return json::parse(text);
}

// Counts whole lines equal to line, so the same words inside a longer line do not count.
long countLines(const std::string& text, const std::string& line) {
    const auto lines = linesOf(text);
    return std::count(lines.begin(), lines.end(), line);
}

bool containsLine(const std::string& text, const std::string& line) { return countLines(text, line) > 0; }

// File mode with nothing listening at the simulator address, started two ways: with an explicit
// folder, used as given, and with --file-mode last and no folder after it, where the bridge falls
// back to a Velkor folder under APPDATA. Either way the run ends with code 0 and the folder exists
// but stays empty.
TEST(BridgeProcessTest, WithoutSimulatorFileModeEndsAtOnceWithCodeZero) {
    TempFolder temp;
    const std::string appData = temp.file("appdata");
    fs::create_directory(appData);
    struct Case {
        std::vector<std::string> arguments;
        std::string folder;
        std::string folderLine;
    };
    const Case cases[] = {
        {{"--file-mode", temp.file("shared")}, temp.file("shared"),
         "[PORTABLE] Using portable temp directory: " + temp.file("shared")},
        {{"ignored", "--file-mode"}, appData + "/Velkor", "[LEGACY] Using APPDATA directory: " + appData + "/Velkor"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{VELKOR_BRIDGE_EXE};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The simulator address is a loopback port reported unused, so the connection attempt
        // fails; APPDATA points inside the temporary folder so the fallback case stays within the
        // test's files.
        ChildProcess bridge(argv,
                            {{"VELKOR_SIM_ADDRESS", "127.0.0.1:" + std::to_string(unusedLoopbackPort())}, {"APPDATA", appData}},
                            temp.file("out.txt"), temp.file("err.txt"));
        EXPECT_EQ(bridge.waitForExit(10s), 0);
        EXPECT_EQ(linesOf(readFile(temp.file("out.txt"))),
                  (std::vector<std::string>{c.folderLine, "[BRIDGE] Data file: " + c.folder + "/current_flight_data.json",
                                            "Starting MSFS Velkor Tracker (File-based Bridge)...",
                                            "Data files location: " + c.folder + "/current_flight_data.json", "",
                                            "[CUSTOM ERROR] Failed to connect to SimConnect",
                                            "Make sure Microsoft Flight Simulator is running."}));
        EXPECT_EQ(readFile(temp.file("err.txt")), "[CUSTOM ERROR] Failed to connect to MSFS SimConnect\n");
        EXPECT_TRUE(fs::is_directory(c.folder));
        EXPECT_TRUE(fs::is_empty(c.folder)) << "no file is written without a connection";
    }
}

// The bridge in file mode against a stand-in flying the LOWI scenario.
class BridgeWithStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(appData_);
        standin_.emplace(std::vector<std::string>{VELKOR_STANDIN_EXE, "--port", "0", "--scenario", "lowi",
                                                  "--time-scale", "10", "--aircraft-path", kAircraftPath},
                         std::map<std::string, std::string>{}, temp_.file("standin.out"), standinLog_);
        std::smatch match;
        ASSERT_TRUE(eventually([&] {
            static const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
            const std::string log = readFile(standinLog_);
            // The port is copied to a string inside the lambda because match refers into log, a
            // local that is gone once the lambda returns; the comma expression still yields true.
            return std::regex_search(log, match, listening) && (port_ = match[1].str(), true);
        })) << readFile(standinLog_);
        bridge_.emplace(std::vector<std::string>{VELKOR_BRIDGE_EXE, "--file-mode", shared_},
                        std::map<std::string, std::string>{{"VELKOR_SIM_ADDRESS", "127.0.0.1:" + port_},
                                                           {"APPDATA", appData_}},
                        bridgeOut_, bridgeErr_);
    }

    std::string file(const std::string& name) const { return shared_ + "/" + name; }
    std::string bridgeOutput() const { return readFile(bridgeOut_); }
    std::optional<json> sample() const { return readJson(file("current_flight_data.json")); }

    // Writes one command and waits until the bridge has emptied the file.
    void send(const std::string& command) {
        // Waiting until the bridge empties the file before returning means the next command is
        // never written over one the bridge has not yet taken.
        writeFileBytes(file("python_commands.txt"), command + "\n");
        ASSERT_TRUE(eventually([&] { return readFile(file("python_commands.txt")).empty(); }))
            << command << " was not taken";
    }

    template <typename Condition>
    void expectSample(Condition condition, const char* what) {
        // Polls until a readable sample meets the condition; on timeout the message names the
        // expectation and shows the raw file text, which may not be valid JSON.
        EXPECT_TRUE(eventually([&] {
            const auto s = sample();
            return s && condition(*s);
        })) << what << "; last sample: " << readFile(file("current_flight_data.json"));
    }

    static constexpr const char* kAircraftPath = "SimObjects/Airplanes/Asobo_C172SP_AS1000/aircraft.cfg";
    TempFolder temp_;
    // Members are initialised in declaration order, so temp_ exists before these paths are built
    // from it.
    std::string shared_ = temp_.file("shared");
    std::string appData_ = temp_.file("appdata");
    std::string standinLog_ = temp_.file("standin.log");
    std::string bridgeOut_ = temp_.file("bridge.out");
    std::string bridgeErr_ = temp_.file("bridge.err");
    std::string port_;
    std::optional<ChildProcess> standin_;
    std::optional<ChildProcess> bridge_;
};

TEST_F(BridgeWithStandinTest, PublishesFollowsCommandsRecordsAndEndsWhenTheSimulatorQuits) {
    // Connected: both files appear, the status before any command.
    ASSERT_TRUE(eventually([&] { return sample().has_value(); })) << bridgeOutput() << readFile(bridgeErr_);
    const auto status = readJson(file("simconnect_status.json"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["connected"], true);
    EXPECT_EQ((*status)["test_active"], false);
    const std::string out = bridgeOutput();
    // The connected message must come before the connection-established message in the bridge's
    // output.
    EXPECT_LT(out.find("[OK] Connected to MSFS\n"), out.find("[OK] SimConnect connection established\n"));
    // Outside a test the published timestamp is 0.
    EXPECT_EQ((*sample())["timestamp"], 0);

    // The aircraft flies the scenario.
    const json first = *sample();
    // first is taken once, so later samples are compared against the very first one; altitude and
    // latitude must both change.
    expectSample([&](const json& s) {
        return s["altitude"] != first["altitude"] && s["latitude"] != first["latitude"];
    }, "altitude and position change");

    // The aircraft-state reply names the aircraft although there is no Velkor
    // folder for the diagnostic file yet.
    expectSample([](const json& s) { return s["aircraft_title"] == "C172SP_AS1000" && s["aircraft_type"] == "C172"; },
                 "aircraft named without a diagnostic file");
    EXPECT_FALSE(fs::exists(appData_ + "/Velkor"));

    // Pauses reach the simulator, one command at a time.
    send("PAUSE_REGULAR");
    send("UNPAUSE");
    send("PAUSE_ACTIVE");
    send("UNPAUSE");
    send("PAUSE_SIM");
    EXPECT_TRUE(eventually([&] {
        const std::string log = readFile(standinLog_);
        return log.find("paused by PAUSE_TOGGLE") != std::string::npos &&
               log.find("unpaused by PAUSE_OFF") != std::string::npos &&
               log.find("paused by ACTIVE_PAUSE_TOGGLE") != std::string::npos &&
               log.find("paused by SIM_PAUSE_TOGGLE") != std::string::npos;
    })) << readFile(standinLog_);

    // Paused, so nothing burns or moves except by command.
    send("SET_STANDARD_FUEL");
    // Exact equality works because the bridge writes two decimals, so the parsed number equals the
    // literal 1318.06.
    expectSample([](const json& s) { return s["fuel_quantity"] == 1318.06; }, "standard fuel load");
    send("POSITION_RTT");
    // Coordinates are compared at the eight decimals the bridge writes, which makes exact equality
    // possible.
    expectSample([](const json& s) {
        return s["latitude"] == 47.43183333 && s["longitude"] == 11.93966667 && s["altitude"] == 9000.0;
    }, "start position");
    send("UNPAUSE");

    // A test: status, test-relative timestamps, one recorded line per sample.
    send("START_TEST");
    // The status file, not the sample file, tells when the test has started.
    ASSERT_TRUE(eventually([&] {
        const auto s = readJson(file("simconnect_status.json"));
        return s && (*s)["test_active"] == true;
    }));
    // The test start asks for the aircraft again (2 s later); the recording
    // created the Velkor folder, so the diagnostic file is written this time.
    EXPECT_TRUE(eventually([&] { return fs::exists(appData_ + "/Velkor/aircraft_diagnostic.txt"); }));
    // Captured during the test; the same text must later appear as one whole line of the
    // recording.
    const std::string duringTest = readFile(file("current_flight_data.json"));
    send("STOP_TEST");
    ASSERT_TRUE(eventually([&] {
        const auto s = readJson(file("simconnect_status.json"));
        return s && (*s)["test_active"] == false;
    }));
    // The one-second pause lets samples already on their way land; the comparison half a second
    // later then shows no new sample is published after the test stops.
    std::this_thread::sleep_for(1s);  // samples already on their way still land
    const std::string stopped = readFile(file("current_flight_data.json"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readFile(file("current_flight_data.json")), stopped) << "the stream stops with the test";

    // Only names beginning with flight_data_ count, so the diagnostic file in the same folder is
    // not taken for a recording; the single test must leave exactly one.
    std::vector<fs::path> recordings;
    for (const auto& entry : fs::directory_iterator(appData_ + "/Velkor")) {
        if (entry.path().filename().string().rfind("flight_data_", 0) == 0) recordings.push_back(entry.path());
    }
    ASSERT_EQ(recordings.size(), 1u);
    // Eight digits of date and six of time after the prefix.
    EXPECT_TRUE(std::regex_match(recordings[0].filename().string(), std::regex(R"(flight_data_\d{8}_\d{6}\.json)")));
    const auto lines = linesOf(readFile(recordings[0].string()));
    ASSERT_GT(lines.size(), 10u) << "a 30 Hz stand-in";
    // Starting at -1 lets a first timestamp of 0 pass; timestamps may repeat but never decrease.
    std::int64_t previous = -1;
    for (const auto& line : lines) {
        ASSERT_TRUE(json::accept(line)) << line;
        const std::int64_t timestamp = json::parse(line)["timestamp"];
        EXPECT_GE(timestamp, previous);
        previous = timestamp;
    }
    // A first timestamp below 1000 shows that recording timestamps count from the start of the
    // test.
    EXPECT_LT(json::parse(lines.front())["timestamp"].get<std::int64_t>(), 1000);
    EXPECT_NE(std::find(lines.begin(), lines.end(), duringTest), lines.end())
        << "a sample published during the test is also a line of the recording";

    const std::string diagnostic = readFile(appData_ + "/Velkor/aircraft_diagnostic.txt");
    EXPECT_TRUE(containsLine(diagnostic, std::string("Full Path: '") + kAircraftPath + "'")) << diagnostic;
    EXPECT_TRUE(containsLine(diagnostic, "Extracted Aircraft Name: 'C172SP_AS1000'")) << diagnostic;

    // Every command ran exactly once.
    const std::string output = bridgeOutput();
    // UNPAUSE was sent three times and every other command once; counting the exact debug lines
    // catches a command run twice or dropped.
    for (const auto& [word, count] : std::vector<std::pair<std::string, long>>{{"PAUSE_REGULAR", 1},
                                                                              {"UNPAUSE", 3},
                                                                              {"PAUSE_ACTIVE", 1},
                                                                              {"PAUSE_SIM", 1},
                                                                              {"SET_STANDARD_FUEL", 1},
                                                                              {"POSITION_RTT", 1},
                                                                              {"START_TEST", 1},
                                                                              {"STOP_TEST", 1}}) {
        EXPECT_EQ(countLines(output, "[DEBUG] Processing command: '" + word + "'"), count) << word;
    }

    // The simulator quits: the connection ends in both files and the bridge
    // tears down and ends with code 0, ready to be replaced by a new one.
    standin_->signal(SIGTERM);
    EXPECT_EQ(standin_->waitForExit(10s), 0);
    EXPECT_EQ(bridge_->waitForExit(5s), 0) << bridgeOutput();
    EXPECT_FALSE(fs::exists(file("current_flight_data.json"))) << "no frozen sample is left to read as live";
    const auto ended = readJson(file("simconnect_status.json"));
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["connected"], false);
    // ends_with pins the last three lines of the output and their order.
    EXPECT_TRUE(bridgeOutput().ends_with("[BRIDGE] The simulator has quit - ending this connection\n"
                                         "[CUSTOM ERROR] Disconnected from MSFS\n"
                                         "Disconnected from MSFS SimConnect\n"))
        << bridgeOutput();
}

// SIGINT arrives as a Ctrl+C would; the bridge must end with code 0 within ten seconds and finish
// its output with the shutdown line.
TEST_F(BridgeWithStandinTest, CtrlCEndsTheBridgeAtOnce) {
    ASSERT_TRUE(eventually([&] { return sample().has_value(); })) << bridgeOutput() << readFile(bridgeErr_);
    bridge_->signal(SIGINT);
    EXPECT_EQ(bridge_->waitForExit(10s), 0);
    EXPECT_TRUE(bridgeOutput().ends_with("\nShutting down...\n"));
}

// The simple test mode on a pseudo-terminal, as a user at a console sees it.
TEST(BridgeProcessTest, SimpleTestModeRetriesOnAKeyAndExitsOnEscape) {
    // Nothing listens on this port, so every connection attempt fails and the dialogue keeps
    // prompting.
    const std::string address = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
    int master = -1;
    // forkpty runs the child on a pseudo-terminal whose other side is master, so the program sees
    // a real terminal for its key reads and echo setting.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // In the child: --FILE-MODE does not match the file-mode option, so the bridge runs the simple
    // test mode; _exit(127) is reached only when execl fails.
    if (pid == 0) {
        ::setenv("VELKOR_SIM_ADDRESS", address.c_str(), 1);
        ::execl(VELKOR_BRIDGE_EXE, VELKOR_BRIDGE_EXE, "--FILE-MODE", "/tmp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Everything read from the terminal so far, accumulated across calls to waitFor.
    std::string screen;
    // Reads what the program shows until `text` has appeared `times` times.
    auto waitFor = [&](const std::string& text, int times) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto occurrences = [&] {
            int n = 0;
            // Resuming one byte after each hit counts every occurrence, overlapping ones included.
            for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
            return n;
        };
        // Polls in 100 ms slices so the deadline is checked even when nothing arrives; a read of
        // zero or an error ends the wait early, as when the child has exited.
        while (occurrences() < times && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                char buffer[512];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                screen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return occurrences() >= times;
    };
    // Types a key once the program reads the console: a key typed while the
    // terminal still echoes would show up on the screen.
    auto typeKey = [&](char key) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // If tcgetattr fails or the deadline passes while echo is still on, the key is written
        // anyway and the screen checks decide.
        termios mode{};
        while (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return ::write(master, &key, 1) == 1;
    };
    // The terminal turns each newline into CR LF, so text expected on the screen ends in \r\n.
    const std::string prompt = "Press ENTER to try again, or ESC to exit...\r\n";

    ASSERT_TRUE(waitFor(prompt, 1)) << screen;
    // rfind from position 0 matches only at the start, so the screen must begin with the banner
    // followed by the first failure.
    EXPECT_EQ(screen.rfind("MSFS Velkor Tracker - Simple Version\r\n====================================\r\n"
                           "Version: 0.0.1\r\n\r\nConnecting to Microsoft Flight Simulator...\r\n"
                           "[CUSTOM ERROR] Failed to connect to Flight Simulator\r\n",
                           0),
              0u)
        << screen;
    ASSERT_TRUE(typeKey('a'));  // no ENTER: one key is enough
    // The prompt appearing a second time shows the key was taken and a retry ran.
    ASSERT_TRUE(waitFor(prompt, 2)) << screen;
    // Not echoed: the retry follows the prompt directly.
    EXPECT_NE(screen.find(prompt + "\r\nConnecting to Microsoft Flight Simulator...\r\n"), std::string::npos) << screen;

    // Escape ends the dialogue at once, with no any-key prompt after it.
    ASSERT_TRUE(typeKey('\x1b'));
    EXPECT_TRUE(waitFor("Exiting...\r\n", 1)) << screen;
    // waitpid reaps the child before its status is read; closing master afterwards releases the
    // terminal.
    int status = -1;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

/*
 * Exercises FileBridge against the fake simulator link. setupDataDirectory places the data,
 * command and status files in a given folder, or else in Velkor under APPDATA, or under
 * XDG_DATA_HOME, or at bare root names when neither exists. run prints a fixed set of lines on a
 * failed connection and otherwise streams samples and obeys commands until stop. writeFlightData
 * turns nanosecond sample times into whole milliseconds since startTest. Samples go through a
 * temporary file and an injectable rename, whose refusal and failure are both covered, and a
 * concurrent reader must never see partial JSON. The fixture's monotonic_ and wall_ supply the
 * sample-time base and the status file's last_update.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "bridge_json.h"
#include "bridge_fixture.h"

namespace {

using bridge::FileBridge;
using bridge::testing::readFile;
using bridge::testing::ScopedEnv;
using simlink::testing::FakeSimConnect;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sample timestamps are in nanoseconds, so 2 * kMs is 2 ms and is written as timestamp 2 while a
// test runs.
constexpr std::int64_t kMs = 1'000'000;
// The bridge joins its paths with the platform's separator.
const std::string kSep(1, simlink::pathSeparator());
using simlink::pathFromUtf8;

class FileBridgeTest : public bridge::testing::BridgeFixture {
protected:
    // Only altitude and timestamp vary, so two samples differ in a known way and flightDataJson
    // can rebuild the expected text.
    static simlink::FlightData sampleAt(std::int64_t timestamp, double altitude = 1000) {
        simlink::FlightData s;
        s.altitude = altitude;
        s.fuel_quantity = 500;
        s.aircraft_title = "MSFS 2024 Aircraft";
        s.aircraft_type = "Connected";
        s.timestamp = timestamp;
        return s;
    }

    nlohmann::json statusFile() const { return nlohmann::json::parse(readFile(data_.file("simconnect_status.json"))); }
};

TEST_F(FileBridgeTest, PortableFolderHoldsAllThreeFiles) {
    auto bridge = makeBridge();
    const std::string shared = data_.file("shared");
    bridge->setupDataDirectory(shared);
    EXPECT_TRUE(fs::is_directory(pathFromUtf8(shared)));
    EXPECT_EQ(bridge->dataFilePath(), shared + kSep + "current_flight_data.json");
    EXPECT_EQ(bridge->commandFilePath(), shared + kSep + "python_commands.txt");
    EXPECT_EQ(bridge->statusFilePath(), shared + kSep + "simconnect_status.json");
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{
                                "[PORTABLE] Using portable temp directory: " + shared,
                                "[BRIDGE] Data file: " + shared + kSep + "current_flight_data.json"}));
}

TEST_F(FileBridgeTest, WithoutFolderTheVelkorFolderUnderAppDataIsCreated) {
    auto bridge = makeBridge();
    bridge->setupDataDirectory("");
    const std::string folder = appData_.file("Velkor");
    EXPECT_TRUE(fs::is_directory(pathFromUtf8(folder)));
    EXPECT_EQ(bridge->statusFilePath(), folder + kSep + "simconnect_status.json");
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{"[LEGACY] Using APPDATA directory: " + folder,
                                                      "[BRIDGE] Data file: " + folder + kSep + "current_flight_data.json"}));
}

TEST_F(FileBridgeTest, WithoutAppDataTheXdgDataFolderIsTheApplicationDataFolder) {
    bridge::testing::TempFolder xdg;
    ScopedEnv noAppData("APPDATA", nullptr);
    ScopedEnv xdgData("XDG_DATA_HOME", xdg.path().c_str());
    auto bridge = makeBridge();
    bridge->setupDataDirectory("");
    const std::string folder = xdg.path() + "/Velkor";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{"[LEGACY] Using APPDATA directory: " + folder,
                                                      "[BRIDGE] Data file: " + folder + "/current_flight_data.json"}));
}

// With no APPDATA, XDG_DATA_HOME or HOME the folder is empty, so joining gives the separator
// followed by the bare name. Only the data-file line is printed.
TEST_F(FileBridgeTest, WithoutFolderOrAnyAppDataFolderThePathsAreBareNamesAtTheRoot) {
    ScopedEnv noAppData("APPDATA", nullptr);
    ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    auto bridge = makeBridge();
    bridge->setupDataDirectory("");
    EXPECT_EQ(bridge->dataFilePath(), kSep + "current_flight_data.json");
    EXPECT_EQ(bridge->commandFilePath(), kSep + "python_commands.txt");
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{"[BRIDGE] Data file: " + kSep + "current_flight_data.json"}));
}

TEST_F(FileBridgeTest, FailedConnectionReturnsWithItsLinesAndWritesNoFile) {
    fake_.setResult("SimConnect_Open", simlink::kSimFail);
    auto bridge = makeBridge();
    bridge->setupDataDirectory(data_.path());
    bridge->installCallbacks();
    bridge->run();
    const auto lines = out_.lines();
    // The output is seven lines in all: two not examined here, then the banner, the data location,
    // a blank line and two error lines. Standard error gets its own message, and the folder stays
    // empty because nothing is written without a connection.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "Starting MSFS Velkor Tracker (File-based Bridge)...");
    EXPECT_EQ(lines[3], "Data files location: " + data_.file("current_flight_data.json"));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "[CUSTOM ERROR] Failed to connect to SimConnect");
    EXPECT_EQ(lines[6], "Make sure Microsoft Flight Simulator is running.");
    EXPECT_EQ(err_.text(), "[CUSTOM ERROR] Failed to connect to MSFS SimConnect\n");
    EXPECT_TRUE(fs::is_empty(pathFromUtf8(data_.path())));
}

TEST_F(FileBridgeTest, RunConnectsStreamsSamplesAndObeysCommandsUntilStopped) {
    auto bridge = makeBridge();
    bridge->setupDataDirectory(data_.path());
    bridge->installCallbacks();
    // run dispatches this queued data message. The test later finds its altitude 2500 and fuel
    // 1651.34 in the data file with timestamp 0, since no test is active.
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, {2500, 120.5, 118, 207, -500, 1651.34, 0, 47.5, 11.5}));
    bridge::testing::writeFileBytes(data_.file("python_commands.txt"), "PAUSE_SIM\n");

    // run blocks, so it gets its own thread. The loop waits up to 5 s for the data file and for a
    // later pass that reports an empty command file, which shows PAUSE_SIM was handled.
    std::thread runner([&] { bridge->run(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(data_.file("current_flight_data.json")) && !out_.lines().empty() &&
             out_.contains("[DEBUG] Command file empty"))) {
        std::this_thread::sleep_for(10ms);
    }
    bridge->stop();
    runner.join();

    const auto sample = nlohmann::json::parse(readFile(data_.file("current_flight_data.json")));
    EXPECT_EQ(sample["altitude"], 2500.0);
    EXPECT_EQ(sample["fuel_quantity"], 1651.34);
    EXPECT_EQ(sample["timestamp"], 0);
    EXPECT_EQ(statusFile()["connected"], true);
    EXPECT_EQ(statusFile()["test_active"], false);

    // The connection is announced before the bridge reports itself ready, and
    // the command arrives only after data collection started.
    const auto lines = out_.lines();
    // A missing line gets index lines.size(), so it sorts after every line that is present.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("[OK] Connected to MSFS"), at("[OK] SimConnect connection established"));
    EXPECT_LT(at("[OK] SimConnect connection established"), at("[OK] File-based bridge ready for Python server"));
    EXPECT_LT(at("[OK] File-based bridge ready for Python server"), at("[OK] Auto-started data collection for monitoring"));
    EXPECT_LT(at("[OK] Auto-started data collection for monitoring"), at("[DEBUG] Processing command: 'PAUSE_SIM'"));
    // This check confirms the command line was printed at all, since a missing line's index equals
    // lines.size().
    EXPECT_LT(at("[DEBUG] Processing command: 'PAUSE_SIM'"), static_cast<long>(lines.size()));
    ASSERT_EQ(fake_.calls("SimConnect_TransmitClientEvent").size(), 1u);
    EXPECT_EQ(fake_.calls("SimConnect_TransmitClientEvent")[0].args[1], "7");
}

TEST_F(FileBridgeTest, TimestampCountsWholeMillisecondsOfTheRunningTestOnly) {
    auto bridge = connectedBridge();
    const std::int64_t start = monotonic_;
    struct Case {
        std::int64_t offset;  // sample time minus test start, in ns
        std::int64_t expected;
    };
    // Traced through the cases: 1'999'900 ns gives 1 and -1'500'000 gives -1, while -500'000 gives
    // 0. Timestamps therefore truncate toward zero instead of rounding or flooring.
    const Case cases[] = {
        {0, 0}, {1'999'900, 1}, {2 * kMs, 2}, {-500'000, 0}, {-1'500'000, -1}, {3'600'000 * kMs + 999'999, 3'600'000},
    };

    // This sample lies 7 ms after start, yet it is written as 0 because no test is running. The
    // same holds at 9 ms after stopTest.
    bridge->writeFlightData(sampleAt(start + 7 * kMs));
    EXPECT_EQ(nlohmann::json::parse(readFile(bridge->dataFilePath()))["timestamp"], 0) << "no test running";

    bridge->startTest();
    for (const auto& c : cases) {
        bridge->writeFlightData(sampleAt(start + c.offset));
        EXPECT_EQ(nlohmann::json::parse(readFile(bridge->dataFilePath()))["timestamp"], c.expected)
            << "offset " << c.offset;
    }
    bridge->stopTest();
    bridge->writeFlightData(sampleAt(start + 9 * kMs));
    EXPECT_EQ(nlohmann::json::parse(readFile(bridge->dataFilePath()))["timestamp"], 0) << "after the test";
}

// After two writes the file holds exactly the second sample's JSON, and no .tmp file remains in
// the folder.
TEST_F(FileBridgeTest, DataFileIsReplacedWholeWithNoLeftovers) {
    auto bridge = connectedBridge();
    bridge->writeFlightData(sampleAt(0, 1000));
    bridge->writeFlightData(sampleAt(0, 2000.25));
    EXPECT_EQ(readFile(bridge->dataFilePath()), bridge::flightDataJson(sampleAt(0, 2000.25), 0));
    for (const auto& entry : fs::directory_iterator(pathFromUtf8(data_.path()))) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left behind";
    }
}

// The injected rename refuses every time and is counted once per write. The bridge then rewrites
// the data file in place, leaves no .tmp behind and reports nothing.
TEST_F(FileBridgeTest, RefusedRenameFallsBackToRewritingInPlace) {
    int refused = 0;
    auto bridge = makeBridge([&](const std::string&, const std::string&) {
        ++refused;
        return bridge::Rename::Refused;
    });
    bridge->setupDataDirectory(data_.path());
    bridge->writeFlightData(sampleAt(0, 3000));
    bridge->writeFlightData(sampleAt(0, 12.5));
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(readFile(bridge->dataFilePath()), bridge::flightDataJson(sampleAt(0, 12.5), 0));
    EXPECT_FALSE(fs::exists(pathFromUtf8(bridge->dataFilePath() + ".tmp")));
    EXPECT_EQ(err_.text(), "");
}

// The injected rename throws. The status write from startTest and the data write each report on
// standard error, but the sample still reaches the recording in Velkor with timestamp 2 and a
// newline.
TEST_F(FileBridgeTest, FailedFileWriteIsReportedOnStandardErrorAndTheSampleStillRecorded) {
    auto bridge = makeBridge([](const std::string&, const std::string&) -> bridge::Rename {
        throw std::runtime_error("disk gone");
    });
    bridge->setupDataDirectory(data_.path());
    bridge->startTest();
    EXPECT_EQ(err_.text(), "[CUSTOM ERROR] Failed to write status file: disk gone\n");
    bridge->writeFlightData(sampleAt(monotonic_ + 2 * kMs));
    EXPECT_EQ(err_.lines().back(), "[CUSTOM ERROR] Failed to write data file: disk gone");
    const fs::directory_iterator recordings(pathFromUtf8(appData_.file("Velkor")));
    ASSERT_NE(recordings, fs::directory_iterator());
    EXPECT_EQ(readFile(simlink::utf8(recordings->path())), bridge::flightDataJson(sampleAt(0), 2) + "\n")
        << "the recording step still runs";
}

// A reader thread reads in a loop while 1000 samples are written, and every file it opens must
// parse as JSON. Failed opens are counted separately and do not count as broken reads.
TEST_F(FileBridgeTest, ReaderNeverSeesAHalfWrittenSample) {
    auto bridge = connectedBridge();
    bridge->writeFlightData(sampleAt(0, 1));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::atomic<int> unopened{0};
    std::thread reader([&] {
        while (!done) {
            // On Windows the name is briefly unusable while it is swapped; a
            // failed open is no half-written sample.
            std::ifstream in(pathFromUtf8(bridge->dataFilePath()), std::ios::binary);
            if (!in) {
                ++unopened;
                continue;
            }
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            if (!nlohmann::json::accept(text)) ++broken;
            ++reads;
            // Far more often than the study server reads, yet leaving the
            // writer room: on Windows an open reader delays the replace.
            std::this_thread::sleep_for(100us);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        bridge->writeFlightData(sampleAt(0, i));
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads (" << unopened.load() << " not opened)";
}

// The folder's parent does not exist and nothing creates it. Writes are skipped without any error,
// and no folder appears.
TEST_F(FileBridgeTest, UnwritableFolderSkipsSilently) {
    auto bridge = makeBridge();
    bridge->setupDataDirectory(data_.file("missing") + kSep + "parent");
    bridge->installCallbacks();
    bridge->writeFlightData(sampleAt(0));
    bridge->writeStatus(true);
    EXPECT_EQ(err_.text(), "");
    EXPECT_FALSE(fs::exists(pathFromUtf8(data_.file("missing"))));
}

// last_update takes wall_ at each status write. The connection write shows the fixture's starting
// value, and after wall_ changes, both start and stop write the new value.
TEST_F(FileBridgeTest, StatusFileFollowsConnectionAndTestState) {
    auto bridge = connectedBridge();  // the connection callback wrote it
    EXPECT_EQ(readFile(bridge->statusFilePath()), R"({"connected":true,"test_active":false,"last_update":1740906303})");
    EXPECT_TRUE(out_.contains("[OK] Connected to MSFS"));

    wall_ = 1740906400;
    bridge->startTest();
    EXPECT_EQ(readFile(bridge->statusFilePath()), R"({"connected":true,"test_active":true,"last_update":1740906400})");
    bridge->stopTest();
    EXPECT_EQ(readFile(bridge->statusFilePath()), R"({"connected":true,"test_active":false,"last_update":1740906400})");
}

// Destroying the bridge closes the client exactly once and prints the disconnect line. The status
// file still shows the test as active.
TEST_F(FileBridgeTest, TeardownClosesTheClientWithoutRewritingTheStatusFile) {
    auto bridge = connectedBridge();
    bridge->startTest();
    const std::string status = readFile(bridge->statusFilePath());
    bridge.reset();
    EXPECT_EQ(readFile(data_.file("simconnect_status.json")), status);
    EXPECT_TRUE(out_.contains("[CUSTOM ERROR] Disconnected from MSFS"));
    EXPECT_EQ(fake_.calls("SimConnect_Close").size(), 1u);
}

TEST_F(FileBridgeTest, ErrorCallbackReportsOnStandardError) {
    auto bridge = connectedBridge();
    fake_.queueMessage(FakeSimConnect::exceptionMessage(1));
    // processMessages hands the queued exception message to the error callback, which prints its
    // number on standard error.
    bridge->client().processMessages();
    EXPECT_NE(err_.text().find("[CUSTOM ERROR] SimConnect Exception: 1\n"), std::string::npos) << err_.text();
}

}  // namespace

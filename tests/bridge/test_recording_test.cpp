/*
 * Covers the per-test recording files that FileBridge keeps in the Velkor folder under appData_.
 * startTest creates flight_data_ followed by the local start time, each sample while a test runs
 * is appended and flushed as one JSON line, and stopTest closes the file. TZ is set to UTC before
 * the bridge is built, so names taken from the fixture's wall_ come out the same everywhere. A
 * later start in the same second gets a _2 suffix instead of truncating the earlier file. Further
 * tests check the request period on start and stop, tests without a usable folder, a stop with no
 * test running, and start/stop racing a sample writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bridge_json.h"
#include "bridge_fixture.h"

namespace {

using bridge::FileBridge;
using bridge::testing::readFile;
using bridge::testing::ScopedEnv;
using bridge::testing::linesOf;
namespace fs = std::filesystem;

constexpr std::int64_t kMs = 1'000'000;

class TestRecordingTest : public bridge::testing::BridgeFixture {
protected:
    // TZ must be UTC and applied before connectedBridge runs, so every local-time name in these
    // tests is computed in UTC.
    TestRecordingTest() : tz_("TZ", "UTC") {
        simlink::testing::applyTimeZone();
        bridge_ = connectedBridge();
    }
    ~TestRecordingTest() override {
        bridge_.reset();
        simlink::testing::applyTimeZone();
    }

    // Writes a sample taken `nsAfterStart` after the current monotonic reading
    // and returns the flight-data file's content.
    std::string sample(double altitude, std::int64_t nsAfterStart) {
        simlink::FlightData s;
        s.altitude = altitude;
        // Adding the offset to monotonic_ makes it relative to a test started at the current
        // reading. For example, 3 * kMs + 400'000 is recorded as timestamp 3.
        s.timestamp = monotonic_ + nsAfterStart;
        bridge_->writeFlightData(s);
        return readFile(bridge_->dataFilePath());
    }

    std::string recording(const std::string& name) const { return simlink::velkorFolder(appData_.path()) + name; }

    // Only names starting with flight_data_ are kept. Sorting places a plain name before its _2
    // sibling.
    std::vector<std::string> recordings() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(simlink::pathFromUtf8(appData_.file("Velkor")))) {
            const auto name = simlink::utf8(entry.path().filename());
            if (name.rfind("flight_data_", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedEnv tz_;
    std::unique_ptr<FileBridge> bridge_;
};

TEST_F(TestRecordingTest, RecordsOneFlushedLinePerSampleUnderTheStartTime) {
    bridge_->startTest();
    EXPECT_TRUE(out_.contains("[OK] Test started - Data collection active"));
    const std::string path = recording("flight_data_20250302_090503.json");
    ASSERT_TRUE(fs::exists(simlink::pathFromUtf8(path)));
    EXPECT_EQ(readFile(path), "") << "no sample yet";

    const std::string first = sample(100, 3 * kMs + 400'000);
    // The file already holds the first line plus its newline, before any stop or close, so each
    // line is flushed as it is written.
    EXPECT_EQ(readFile(path), first + "\n") << "flushed as soon as it is written";
    const std::string second = sample(200, 1500 * kMs);
    const std::string third = sample(300, 90'000 * kMs);
    EXPECT_EQ(linesOf(readFile(path)), (std::vector<std::string>{first, second, third}));
    EXPECT_EQ(nlohmann::json::parse(first)["timestamp"], 3);
    EXPECT_EQ(nlohmann::json::parse(third)["timestamp"], 90'000);

    bridge_->stopTest();
    EXPECT_TRUE(out_.contains("[OK] Test stopped - Data saved to AppData/Velkor/"));
    // After the stop this sample still reaches the data file but is not appended to the recording.
    sample(400, 100'000 * kMs);
    EXPECT_EQ(linesOf(readFile(path)).size(), 3u) << "nothing is recorded after the stop";
    EXPECT_FALSE(bridge_->recordingOpen());
}

// The fourth request argument is the period: "2" when the test starts and "0" when it stops.
TEST_F(TestRecordingTest, StartAndStopSwitchTheFlightDataStream) {
    bridge_->startTest();
    bridge_->stopTest();
    const auto requests = fake_.calls("SimConnect_RequestDataOnSimObject");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].args[3], "2") << "start: every visual frame";
    EXPECT_EQ(requests[1].args[3], "0") << "stop: never";
}

TEST_F(TestRecordingTest, SecondStartOpensANewRecordingAndKeepsTheFirstIntact) {
    bridge_->startTest();
    const std::string first = sample(100, 5 * kMs);
    // Advancing monotonic_ 10 ms moves the next start's origin, so a sample 7 ms later reads 7.
    // wall_ is unchanged, so the second recording takes the same second with a _2 suffix, and the
    // first keeps its single line.
    monotonic_ += 10 * kMs;
    bridge_->startTest();  // same second of local time
    const auto lines = out_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[OK] Test started - Data collection active"), 2);
    const std::string second = sample(200, 7 * kMs);
    EXPECT_EQ(nlohmann::json::parse(second)["timestamp"], 7) << "timestamps count from the second start";

    EXPECT_EQ(recordings(), (std::vector<std::string>{"flight_data_20250302_090503.json",
                                                      "flight_data_20250302_090503_2.json"}));
    EXPECT_EQ(readFile(recording("flight_data_20250302_090503.json")), first + "\n");
    EXPECT_EQ(readFile(recording("flight_data_20250302_090503_2.json")), second + "\n");
    EXPECT_TRUE(bridge_->recordingOpen());
}

// A start after a stop within the same second opens a _2 file rather than reopening and truncating
// the first. Once wall_ moves one second, a name without a suffix is used.
TEST_F(TestRecordingTest, RestartAfterStopWithinTheSameSecondDoesNotTruncate) {
    bridge_->startTest();
    const std::string first = sample(100, kMs);
    bridge_->stopTest();
    bridge_->startTest();
    const std::string second = sample(200, kMs);
    bridge_->stopTest();
    wall_ += 1;
    bridge_->startTest();
    bridge_->stopTest();

    EXPECT_EQ(recordings(), (std::vector<std::string>{"flight_data_20250302_090503.json",
                                                      "flight_data_20250302_090503_2.json",
                                                      "flight_data_20250302_090504.json"}));
    EXPECT_EQ(readFile(recording("flight_data_20250302_090503.json")), first + "\n");
    EXPECT_EQ(readFile(recording("flight_data_20250302_090503_2.json")), second + "\n");
}

// With no application data folder the test still runs and timestamps stay relative: 25 * kMs is
// written as 25.
TEST_F(TestRecordingTest, WithoutAppDataTheTestRunsWithoutAFile) {
    ScopedEnv noAppData("APPDATA", nullptr);
    ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    bridge_->startTest();
    EXPECT_TRUE(bridge_->testActive());
    EXPECT_FALSE(bridge_->recordingOpen());
    EXPECT_EQ(nlohmann::json::parse(sample(1, 25 * kMs))["timestamp"], 25);
    EXPECT_TRUE(out_.contains("[OK] Test started - Data collection active"));
    EXPECT_FALSE(fs::exists(simlink::pathFromUtf8(appData_.file("Velkor"))));
}

// APPDATA points at a plain file, so the Velkor folder cannot be created. The test stays active,
// no file is opened, the plain file keeps its content and nothing goes to standard error.
TEST_F(TestRecordingTest, UncreatableFolderLeavesTheTestActiveWithoutAFile) {
    const std::string notAFolder = appData_.file("plain-file");
    bridge::testing::writeFileBytes(notAFolder, "x");
    ScopedEnv brokenAppData("APPDATA", notAFolder.c_str());
    bridge_->startTest();
    EXPECT_TRUE(bridge_->testActive());
    EXPECT_FALSE(bridge_->recordingOpen());
    sample(1, kMs);
    bridge_->stopTest();
    EXPECT_EQ(readFile(notAFolder), "x");
    EXPECT_EQ(err_.text(), "");
}

// A stop with no test running still sends one request and rewrites the status file with the
// fixture's starting last_update.
TEST_F(TestRecordingTest, StopWithoutTestStillStopsTheStreamAndReports) {
    bridge_->stopTest();
    EXPECT_FALSE(bridge_->testActive());
    EXPECT_TRUE(out_.contains("[OK] Test stopped - Data saved to AppData/Velkor/"));
    EXPECT_EQ(fake_.calls("SimConnect_RequestDataOnSimObject").size(), 1u);
    EXPECT_EQ(readFile(bridge_->statusFilePath()), R"({"connected":true,"test_active":false,"last_update":1740906303})");
}

TEST_F(TestRecordingTest, SamplesFromTheDispatchThreadNeverTearARecording) {
    // Start and stop race the sample writer: every recorded line must still
    // be a whole sample.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            simlink::FlightData s;
            s.altitude = i;
            // monotonic_ stays fixed while this thread runs, so every sample lies 1 ms after
            // whichever start is current and must be recorded as timestamp 1.
            s.timestamp = monotonic_ + kMs;
            bridge_->writeFlightData(s);
        }
    });
    for (int i = 0; i < 50; ++i) {
        bridge_->startTest();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        bridge_->stopTest();
    }
    done = true;
    writer.join();
    std::size_t lines = 0;
    // A line may land in any of the recordings, so every line in every file is checked to be whole
    // JSON.
    for (const auto& name : recordings()) {
        for (const auto& line : linesOf(readFile(recording(name)))) {
            ++lines;
            ASSERT_TRUE(nlohmann::json::accept(line)) << name << ": " << line;
            EXPECT_EQ(nlohmann::json::parse(line)["timestamp"], 1);
        }
    }
    EXPECT_GT(lines, 0u);
}

}  // namespace

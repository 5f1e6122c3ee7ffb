#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "study_server/app/bridge_keeper.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<int> launched_pids(const fs::path& file) {
    std::istringstream lines(read_file(file));
    std::vector<int> pids;
    for (int pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
}

// A stand-in bridge that follows a plan, one line per launch: "connect" writes
// the status and flight-data files and ends after a moment, as a bridge does
// when the simulator quits; "absent" ends at once without writing anything,
// as a bridge that found no simulator; "hold" stays connected.
constexpr const char* kPlannedBridge =
    "#!/bin/sh\n"
    "n=1; [ -f \"$2/launches\" ] && n=$(( $(wc -l < \"$2/launches\") + 1 ))\n"
    "echo $$ >> \"$2/launches\"\n"
    "case \"$(sed -n \"${n}p\" \"$2/plan\")\" in\n"
    "  connect) echo '{\"connected\":true}' > \"$2/simconnect_status.json\"\n"
    "           echo '{\"altitude\":1}' > \"$2/current_flight_data.json\"\n"
    "           sleep 0.2; echo '{\"connected\":false}' > \"$2/simconnect_status.json\" ;;\n"
    "  hold) echo '{\"connected\":true}' > \"$2/simconnect_status.json\"; exec sleep 30 ;;\n"
    "esac\n"
    "exit 0\n";

TEST(BridgeKeeper, RelaunchesEndedBridgesAndReportsAnAbsentSimulatorOnce) {
    LogCapture log("keeper");
    const AppPaths paths = AppPaths::for_app_dir(log.folder() / "app");
    fs::create_directories(paths.temp_dir);
    fs::create_directories(paths.bridge_exe.parent_path());
    std::ofstream(paths.bridge_exe) << kPlannedBridge;
    fs::permissions(paths.bridge_exe, fs::perms::owner_all);
    std::ofstream(paths.temp_dir / "plan") << "connect\nabsent\nabsent\nabsent\nconnect\nabsent\nabsent\nhold\n";
    const fs::path launches = paths.temp_dir / "launches";

    int held_pid = 0;
    {
        BridgeKeeper keeper(paths, BridgeKeeperTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(30)});
        ASSERT_TRUE(keeper.start());
        for (int i = 0; i < 400 && launched_pids(launches).size() < 8; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(launched_pids(launches).size(), 8u) << log.text();
        // The held bridge must not be relaunched: give the keeper a few polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(launched_pids(launches).size(), 8u);
        held_pid = launched_pids(launches).back();
    }
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "[BRIDGE] Started SimConnect bridge with temp dir: "), 1u) << "relaunches are quiet";
    EXPECT_EQ(count_of(text, "[BRIDGE] The simulator connection has ended; starting a new bridge in 30 ms"), 2u)
        << text;
    EXPECT_EQ(count_of(text, "[BRIDGE] The simulator is not running; a new bridge will look for it every 30 ms"), 2u)
        << "once per absence, not once per attempt:\n" << text;
    EXPECT_FALSE(fs::exists(paths.data_file)) << "the ended bridge's flight data must not stay live";

    // A bridge that never connected leaves flight data it did not write alone
    // (another bridge of an earlier run may still be connected and writing).
    std::ofstream(paths.data_file) << "{}";
    fs::remove(launches);
    std::ofstream(paths.temp_dir / "plan", std::ios::trunc) << "absent\nabsent\nhold\n";
    {
        BridgeKeeper keeper(paths, BridgeKeeperTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(30)});
        ASSERT_TRUE(keeper.start());
        for (int i = 0; i < 400 && launched_pids(launches).size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(launched_pids(launches).size(), 3u) << log.text();
    }
    EXPECT_TRUE(fs::exists(paths.data_file));

    const int second_held_pid = launched_pids(launches).back();
    // The keepers are gone; the bridges they launched keep running.
    for (const int pid : {held_pid, second_held_pid}) {
        EXPECT_EQ(::kill(pid, 0), 0);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST(BridgeKeeper, NoBridgeProgramMeansNothingToWatch) {
    LogCapture log("keeper-missing");
    const AppPaths paths = AppPaths::for_app_dir(log.folder() / "app");
    BridgeKeeper keeper(paths);
    EXPECT_FALSE(keeper.start());
    EXPECT_TRUE(log.contains("[BRIDGE] ERROR: SimConnect bridge not found at: " + paths.bridge_exe.string()));
}

}  // namespace
}  // namespace velkor

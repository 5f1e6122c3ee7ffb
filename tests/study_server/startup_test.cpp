/*
 * Tests the start-up helpers: kill_previous_instances and platform::kill_process, which end
 * processes by program name; start_simconnect_bridge, which launches the bridge from the
 * application's paths; and write_start_banner with get_portable_temp_dir. Real processes are
 * spawned from a private copy of /bin/sleep or from a shell script, so the name being matched
 * belongs only to this test run. Children still running at the end are killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "log_capture.h"
#include "study_server/app/startup.h"
#include "study_server/platform/platform.h"

// The current environment, passed unchanged to each spawned sleeper.
extern char** environ;

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;

// Starts the given program with the argument 30, so a copy of sleep lives 30 seconds unless it is
// killed. Returns -1 when posix_spawn fails. The strings are copied into locals because argv needs
// non-const char pointers.
pid_t spawn_sleeper(const fs::path& program) {
    pid_t pid = 0;
    std::string path = program.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// Polls up to 200 times, 25 ms apart (about 5 seconds), then checks once more and returns that
// answer.
bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

TEST(KillPreviousInstances, EndsOtherCopiesButNeverTheOwnProcess) {
    LogCapture log("kill");
    // A copy of sleep under a name no other process on this machine has.
    const std::string name = "velkor-dummy-" + std::to_string(::getpid());
    const fs::path program = log.folder() / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);

    // Both sleepers share the name; only the pid passed as own is spared.
    const pid_t own = spawn_sleeper(program);     // plays the running application
    const pid_t earlier = spawn_sleeper(program);  // an earlier instance still running
    ASSERT_GT(own, 0);
    ASSERT_GT(earlier, 0);
    // The list is read from the executable, which is only set once exec is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The value returned is the number of processes ended, here 1 for the earlier copy.
    EXPECT_EQ(kill_previous_instances(name, own), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(::waitpid(own, &status, WNOHANG), 0) << "the own process must still run";
    EXPECT_TRUE(log.contains("[KILLSWITCH] Closed previous instance (PID " + std::to_string(earlier) + ")"));
    EXPECT_FALSE(log.contains("No previous instances found"));

    // A second pass finds nothing but the own copy, so it returns 0 and logs that none were found.
    EXPECT_EQ(kill_previous_instances(name, own), 0);
    EXPECT_TRUE(log.contains("[KILLSWITCH] No previous instances found"));
    EXPECT_EQ(::waitpid(own, &status, WNOHANG), 0);

    ::kill(own, SIGKILL);
    ::waitpid(own, &status, 0);
}

class BridgeLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(paths_.temp_dir);
        fs::create_directories(paths_.bridge_exe.parent_path());
    }
    void TearDown() override {
        if (bridge_pid_ > 0) ::kill(bridge_pid_, SIGKILL);
    }
    // Writes the script as the bridge executable. The default permissions make it runnable, and a
    // caller can pass narrower ones.
    void install_bridge(const std::string& script, fs::perms perms = fs::perms::owner_all) {
        std::ofstream(paths_.bridge_exe) << script;
        fs::permissions(paths_.bridge_exe, perms);
    }

    LogCapture log_{"bridge"};
    AppPaths paths_ = AppPaths::for_app_dir(log_.folder() / "app");
    pid_t bridge_pid_ = 0;
};

TEST_F(BridgeLaunchTest, StartsDetachedWithFileModeAndAppendsBothStreams) {
    std::ofstream(paths_.bridge_log) << "earlier run\n";
    // The script prints its argument count and first two arguments, then writes its pid to a
    // temporary file and renames it so the test never reads a half-written number. It then execs
    // sleep, so that pid stays the bridge's own.
    install_bridge(
        "#!/bin/sh\n"
        "echo \"args:$#:$1:$2\"\n"
        "echo \"to stderr\" >&2\n"
        "echo $$ > \"$2/bridge.pid.tmp\" && mv \"$2/bridge.pid.tmp\" \"$2/bridge.pid\"\n"
        "exec sleep 30\n");
    ASSERT_TRUE(start_simconnect_bridge(paths_).has_value());

    const fs::path pid_file = paths_.temp_dir / "bridge.pid";
    ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }));
    bridge_pid_ = std::stoi(read_file(pid_file));
    // A different session id shows the bridge was started detached from the test's session.
    EXPECT_NE(::getsid(bridge_pid_), ::getsid(0)) << "the bridge runs in its own session";

    ASSERT_TRUE(wait_for([&] { return read_file(paths_.bridge_log).find("to stderr") != std::string::npos; }));
    const std::string output = read_file(paths_.bridge_log);
    // rfind at position 0 tests that the log still begins with the earlier run's text.
    EXPECT_EQ(output.rfind("earlier run\n", 0), 0u) << "appended, not truncated";
    // The expected arguments are --file-mode and the temp folder, two in all.
    EXPECT_NE(output.find("args:2:--file-mode:" + paths_.temp_dir.string() + "\n"), std::string::npos) << output;

    EXPECT_TRUE(log_.contains("[BRIDGE] Running as .exe, looking for bridge at: " + paths_.bridge_exe.string()));
    EXPECT_TRUE(log_.contains("[BRIDGE] Started SimConnect bridge with temp dir: " + paths_.temp_dir.string()));
    EXPECT_TRUE(log_.contains("[BRIDGE] Bridge output logged to: " + paths_.bridge_log.string()));
}

TEST_F(BridgeLaunchTest, MissingOrUnstartableBridgeIsLoggedAndStartUpGoesOn) {
    EXPECT_FALSE(start_simconnect_bridge(paths_).has_value());
    EXPECT_TRUE(log_.contains("[BRIDGE] ERROR: SimConnect bridge not found at: " + paths_.bridge_exe.string()));

    // The script has read and write permission but no execute bit, so the start fails with
    // Permission denied rather than as a missing file.
    install_bridge("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(start_simconnect_bridge(paths_).has_value());
    EXPECT_TRUE(log_.contains("[BRIDGE ERROR] cannot start " + paths_.bridge_exe.string() + ": Permission denied"))
        << log_.text();
    EXPECT_FALSE(log_.contains("Started SimConnect bridge"));
}

TEST(StartBanner, PathsHangOffTheApplicationFolder) {
    LogCapture log("banner");
    const AppPaths paths = AppPaths::for_app_dir(log.folder() / "app");
    fs::create_directories(paths.app_dir);
    EXPECT_EQ(get_portable_temp_dir(paths), log.folder() / "app" / "temp");
    EXPECT_TRUE(fs::is_directory(paths.temp_dir));
    EXPECT_EQ(paths.bridge_exe, log.folder() / "app" / "simconnect" / "velkor-tracker-bridge");

    write_start_banner(paths);
    // Each banner line starts with a [hh:mm:ss] stamp, and regex_match needs the whole log to
    // equal the six expected lines.
    const std::string stamp = R"(\[\d\d:\d\d:\d\d\] )";
    const std::string expected = stamp + std::string(60, '=') + "\n" + stamp +
                                 "MSFS Velkor Tracker - Portable Research Edition\n" + stamp + std::string(60, '=') +
                                 "\n" + stamp + "Temp directory: " + paths.temp_dir.string() + "\n" + stamp +
                                 "Data file: " + (paths.temp_dir / "current_flight_data.json").string() + "\n" +
                                 stamp + "Log file: " + (paths.temp_dir / "log.txt").string() + "\n";
    EXPECT_TRUE(std::regex_match(log.text(), std::regex(expected))) << log.text();
}

TEST(KillProcess, EndsOnlyAProcessThatStillRunsTheNamedProgram) {
    LogCapture log("kill-one");
    const std::string name = "velkor-target-" + std::to_string(::getpid());
    const fs::path program = log.folder() / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    const pid_t target = spawn_sleeper(program);
    ASSERT_GT(target, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // An id that now belongs to another program is left alone.
    EXPECT_FALSE(platform::kill_process(target, "MSFSVelkorResearch"));
    int status = 0;
    EXPECT_EQ(::waitpid(target, &status, WNOHANG), 0) << "another program's process must still run";

    EXPECT_TRUE(platform::kill_process(target, name));
    ASSERT_EQ(::waitpid(target, &status, 0), target);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Once the process has been reaped, the id no longer runs the named program, so the call
    // reports false.
    EXPECT_FALSE(platform::kill_process(target, name)) << "a process that is gone is not reported as ended";
}

}  // namespace
}  // namespace velkor

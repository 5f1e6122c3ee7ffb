// The study application, its bridge and the simulator stand-in as real
// processes: the simulator may start after the application, quit and start
// again, and the application's simulator status follows it without any action
// by the participant.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "log_capture.h"
#include "study_app_process.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using bridge::testing::ChildProcess;
using bridge::testing::eventually;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAircraftPath = "SimObjects/Airplanes/Asobo_C172SP_AS1000/aircraft.cfg";

class SimulatorComesAndGoes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_ / "simconnect");
        fs::create_directories(app_ / "temp");
        fs::create_directories(app_data_);  // without a Velkor folder
        fs::copy_file(VELKOR_APP_EXE, app_ / "MSFSVelkorResearch");
        fs::copy_file(VELKOR_BRIDGE_EXE, bridge_exe_);
        // No cloud answers: the participant goes on offline, which is all
        // the recording needs.
        std::ofstream(app_ / "settings.json") << R"({"DO_API_URL": "http://127.0.0.1:)"
                                              << bridge::testing::unusedLoopbackPort()
                                              << R"(", "DO_API_KEY": "test-key"})";
        // Inherited by the application and so by its bridges.
        ::setenv("APPDATA", app_data_.c_str(), 1);
        ::setenv("VELKOR_SIM_ADDRESS", ("127.0.0.1:" + std::to_string(standin_port_)).c_str(), 1);
    }

    void TearDown() override {
        if (app_pid_ > 0) {
            ::kill(app_pid_, SIGKILL);
            ::waitpid(app_pid_, nullptr, 0);
        }
        standin_.reset();
        // The application leaves its bridges running by design.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            if (fs::read_symlink(entry.path() / "exe", error) == bridge_exe_)
                ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
        ::unsetenv("APPDATA");
        ::unsetenv("VELKOR_SIM_ADDRESS");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void start_standin() {
        standin_.emplace(std::vector<std::string>{VELKOR_STANDIN_EXE, "--port", std::to_string(standin_port_),
                                                  "--scenario", "lowi", "--time-scale", "10", "--aircraft-path",
                                                  kAircraftPath},
                         std::map<std::string, std::string>{}, (folder_ / "standin.out").string(),
                         (folder_ / "standin.log").string());
    }

    json get(const std::string& path) {
        httplib::Client client("localhost", 7379);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        const auto reply = client.Get(path);
        if (!reply || reply->status != 200) return json();
        return json::parse(reply->body, nullptr, false);
    }
    json post(const std::string& path, const json& body) {
        httplib::Client client("localhost", 7379);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        const auto reply = client.Post(path, {{"Origin", "http://localhost:7379"}}, body.dump(), "application/json");
        if (!reply || reply->status != 200) return json();
        return json::parse(reply->body, nullptr, false);
    }
    bool connected() { return get("/api/sim-status").value("connected", false); }

    // What page 6 does every 200 ms: read the status, record it when connected.
    // Returns the points stored so far.
    int record_like_the_page() {
        const json status = get("/api/sim-status");
        if (!status.value("connected", false)) return points_;
        json point = status;
        point.erase("connected");
        points_ = post("/api/record-data-point", point).value("points", points_);
        return points_;
    }

    std::string log() { return testing::read_file(app_ / "temp" / "log.txt"); }
    std::size_t count_in_log(const std::string& part) {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    fs::path folder_ = testing::make_temp_folder("sim-link");
    fs::path app_ = folder_ / "portable";
    fs::path bridge_exe_ = app_ / "simconnect" / "velkor-tracker-bridge";
    fs::path app_data_ = folder_ / "appdata";
    int standin_port_ = bridge::testing::unusedLoopbackPort();
    pid_t app_pid_ = -1;
    std::optional<ChildProcess> standin_;
    int points_ = 0;
};

TEST_F(SimulatorComesAndGoes, StatusAndRecordingFollowTheSimulator) {
    // A sample left by an earlier run is not a live aircraft.
    std::ofstream(app_ / "temp" / "current_flight_data.json")
        << R"({"altitude":3000,"fuel_quantity":50,"aircraft_title":"Left over"})";

    // The application first.
    app_pid_ = test::spawn_study_app(app_);
    ASSERT_GT(app_pid_, 0);
    ASSERT_TRUE(eventually([&] { return get("/api/session-data").is_object(); }, 20s)) << log();
    EXPECT_FALSE(connected());
    EXPECT_EQ(count_in_log("[BRIDGE] Removed the flight data left by an earlier run"), 1u);
    EXPECT_TRUE(eventually([&] { return count_in_log("[BRIDGE] The simulator is not running") == 1; }, 10s)) << log();

    // The simulator 5 s later: connected within 10 s, nothing to do.
    std::this_thread::sleep_for(5s);
    start_standin();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return connected(); }, 10s)) << log();
    std::cout << "connected " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started).count()
              << " ms after the simulator started\n";
    EXPECT_EQ(count_in_log("[BRIDGE] The simulator is not running"), 1u) << "said once, not per attempt:\n" << log();

    // Named from the aircraft-state reply, though APPDATA has no Velkor folder.
    EXPECT_TRUE(eventually([&] { return get("/api/sim-status").value("aircraft", "") == "C172SP_AS1000"; }, 10s))
        << log();
    EXPECT_FALSE(fs::exists(app_data_ / "Velkor"));

    get("/");  // the participant's session
    ASSERT_EQ(post("/api/start-recording", json::object()).value("status", ""), "recording") << log();
    ASSERT_TRUE(eventually([&] { return record_like_the_page() >= 5; }, 10s));

    // The simulator quits: not connected within 5 s, and nothing is recorded
    // while it is gone.
    standin_->signal(SIGTERM);
    ASSERT_EQ(standin_->waitForExit(10s), 0);
    const auto quit = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !connected(); }, 5s)) << log();
    std::cout << "not connected " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - quit).count()
              << " ms after the simulator quit\n";
    const int before_gap = record_like_the_page();
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
        EXPECT_EQ(record_like_the_page(), before_gap) << "a point was recorded while the simulator was gone";
        std::this_thread::sleep_for(200ms);
    }

    // Started again: connected again, with values that move.
    start_standin();
    ASSERT_TRUE(eventually([&] { return connected(); }, 10s)) << log();
    const json first = get("/api/sim-status");
    EXPECT_TRUE(eventually([&] {
        const json now = get("/api/sim-status");
        return now.value("connected", false) && now["altitude"] != first["altitude"] && now["lat"] != first["lat"];
    }, 10s)) << first.dump();
    EXPECT_TRUE(eventually([&] { return record_like_the_page() > before_gap; }, 5s));
    EXPECT_EQ(count_in_log("[BRIDGE] The simulator connection has ended"), 1u) << log();

    // A simulator that crashes sends no quit message; it is gone all the same.
    standin_->signal(SIGKILL);
    standin_->waitForExit(5s);
    EXPECT_TRUE(eventually([&] { return !connected(); }, 5s)) << log();
}

}  // namespace
}  // namespace velkor

// The study application as a real process: an upload that fails while the
// cloud service is down survives the end of the process (SIGKILL, as a crash
// or a closed window) and reaches the service exactly once after the next
// start. Runs on the fixed study port, in browser mode without a display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "study_app_process.h"
#include "test_support.h"


namespace velkor {
namespace {

namespace fs = std::filesystem;

class AppRestart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_ / "static");
        fs::copy_file(VELKOR_APP_EXE, app_ / "MSFSVelkorResearch");
        std::ofstream(app_ / "settings.json") << R"({"DO_API_URL": ")" << cloud_.url()
                                              << R"(", "DO_API_KEY": ")" << std::string(64, 'a') << R"("})";
    }
    void TearDown() override { stop_app(); }

    void start_app() {
        pid_ = test::spawn_study_app(app_);
        ASSERT_GT(pid_, 0) << "cannot start " << app_ / "MSFSVelkorResearch";
        // Its own log says when this instance (not some other program) holds the port.
        const auto log = app_ / "temp" / "log.txt";
        const auto runs_before = test::count_of(test::read_text(log), "Server running at ");
        ASSERT_TRUE(test::wait_until([&] { return test::count_of(test::read_text(log), "Server running at ") > runs_before; }))
            << "the application did not start serving: " << test::read_text(log);
    }
    void stop_app() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    httplib::Result post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", 7379);
        client.set_read_timeout(30, 0);
        return client.Post(path, body, "application/json");
    }
    std::vector<fs::path> waiting() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(app_ / "temp" / "outbox", ec))
            if (item.is_regular_file()) files.push_back(item.path());
        return files;
    }

    test::TempFolder folder_;
    fs::path app_ = folder_.path() / "app";
    test::FakeCloud cloud_;
    pid_t pid_ = 0;
};

TEST_F(AppRestart, FailedUploadIsSentOnceAfterTheApplicationEndedAndStartedAgain) {
    cloud_.answer_all(503, R"({"detail":"maintenance"})");
    cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
    start_app();
    httplib::Client client("127.0.0.1", 7379);
    ASSERT_EQ(client.Get("/")->status, 200);
    ASSERT_EQ(post("/api/start-recording", "")->status, 200);
    for (int altitude : {3000, 2900, 2800}) {
        const auto res = post("/api/record-data-point", R"({"altitude":)" + std::to_string(altitude) + "}");
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("\"recorded\""), std::string::npos) << res->body;
    }
    const auto stop = post("/api/stop-recording", "");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, R"({"status":"next_approach","approach":2})");
    EXPECT_EQ(waiting().size(), 2u);  // the registration and the recording
    stop_app();

    cloud_.forget_calls();
    cloud_.answer_all(200, R"({"success":true})");
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":41})");
    start_app();
    ASSERT_TRUE(test::wait_until([&] { return waiting().empty(); })) << test::read_text(app_ / "temp" / "log.txt");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 1u);
    const auto body = nlohmann::ordered_json::parse(uploads[0].body);
    EXPECT_EQ(body["flight_data"]["points"].size(), 3u);
    EXPECT_EQ(body["flight_data"]["points"][2]["altitude"], 2800);
    EXPECT_EQ(cloud_.calls_to("/api/create-participant").size(), 1u);
    const std::string log = test::read_text(app_ / "temp" / "log.txt");
    EXPECT_NE(log.find("[OUTBOX] Re-sent /api/save-flight-recording"), std::string::npos);
    EXPECT_EQ(log.find(std::string(64, 'a')), std::string::npos);  // the key never reaches the log
}

}  // namespace
}  // namespace velkor

// The Windows study application (dist-windows/) under Wine, talking to a fake
// cloud on Linux over WinHTTP and answering HTTP from Linux: start-up lines,
// the document, the cloud call with the key, the simulator status without a
// simulator, a second start ending the first, and the window (a stand-in
// for Edge) whose closing ends the application.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <httplib.h>

#include "fake_cloud.h"
#include "test_support.h"
#include "wine_process.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake cloud must receive exactly this 64-character key in the participation check.
const std::string kApiKey(64, 'b');
// register_edge sets this key's default value to a program's Windows path, or deletes the key.
const std::string kEdgeKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)";

// Each test gets a fresh copy of the distribution in its own temporary folder, configured to call
// the fake cloud.
class WindowsApp : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy keeps the application's temp folder and log inside the test's folder, where
        // log() reads them.
        fs::copy(VELKOR_WINDOWS_DIST, app_, fs::copy_options::recursive);
        // The temporary stream is flushed and closed at the end of the statement, before any
        // start.
        std::ofstream(app_ / "settings.json") << R"({"DO_API_URL": ")" << cloud_.url() << R"(", "DO_API_KEY": ")"
                                              << kApiKey << R"("})";
        // Answered before any start, so the first participation check already gets a reply.
        cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
    }

    std::unique_ptr<test::WineProcess> start_app() {
        const auto log = app_ / "temp" / "log.txt";
        // Counting earlier "Server running at " lines tells a new start from an old one in the
        // shared log: the second start sees 1 and waits for 2.
        const int runs_before = test::count_of(test::read_text(log), "Server running at ");
        auto app = std::make_unique<test::WineProcess>(app_ / "MSFSVelkorResearch.exe", std::vector<std::string>{},
                                                       folder_.path() / "wine-output.txt");
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a
        // value; failures are recorded and the process is still returned.
        EXPECT_TRUE(app->started());
        EXPECT_TRUE(test::wait_until(
            [&] { return test::count_of(test::read_text(log), "Server running at ") > runs_before; }, 60s))
            << "the application did not start serving under Wine.\nlog:\n"
            << test::read_text(log) << "\nWine:\n"
            << test::read_text(folder_.path() / "wine-output.txt");
        return app;
    }

    std::string log() const { return test::read_text(app_ / "temp" / "log.txt"); }

    // Sets or removes the registry entry through which the application finds Edge.
    void register_edge(const fs::path& program) {
        // An empty program deletes the key; otherwise /ve sets the key's default value to the
        // program's Windows path.
        test::WineProcess reg(fs::path("reg"),
                              program.empty() ? std::vector<std::string>{"delete", kEdgeKey, "/f"}
                                              : std::vector<std::string>{"add", kEdgeKey, "/ve", "/d",
                                                                         test::windows_path(program), "/f"},
                              folder_.path() / "reg-output.txt");
        // wait returns nothing if reg has not ended within 60 s.
        const auto code = reg.wait(60s);
        ASSERT_TRUE(code.has_value()) << "wine reg did not end";
        // Only the add's exit code is checked; a delete's result is ignored.
        if (!program.empty()) ASSERT_EQ(*code, 0) << test::read_text(folder_.path() / "reg-output.txt");
    }

    test::TempFolder folder_;
    // Initialised from folder_, which is declared before it, as members are initialised in
    // declaration order.
    fs::path app_ = folder_.path() / "app";
    test::FakeCloud cloud_;
};

TEST_F(WindowsApp, ServesTheStudyTalksToTheCloudAndEndsAnEarlierCopy) {
    auto first = start_app();
    const std::string started = log();
    for (const char* line : {"MSFS Velkor Tracker - Portable Research Edition", "Temp directory: Z:\\",
                             "[KILLSWITCH] No previous instances found", "Starting server on port 7379...",
                             "[BRIDGE] Started SimConnect bridge with temp dir: Z:\\",
                             "Server running at http://"})
        EXPECT_NE(started.find(line), std::string::npos) << line << "\n" << started;

    // 7379 is the port the log line "Starting server on port 7379..." names.
    httplib::Client client("127.0.0.1", 7379);
    client.set_read_timeout(30, 0);
    const auto page = client.Get("/");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);

    // Checked before the second start, so exactly one call means the first start made one check.
    const auto checks = cloud_.calls_to("/api/check-participation");
    ASSERT_EQ(checks.size(), 1u) << "WinHTTP did not reach the fake cloud";
    EXPECT_EQ(checks[0].api_key, kApiKey);
    EXPECT_EQ(checks[0].content_type, "application/json");
    EXPECT_NE(checks[0].body.find("\"device_fingerprint\":\""), std::string::npos) << checks[0].body;

    const auto status = client.Get("/api/sim-status");
    ASSERT_TRUE(status);
    // Under Wine no simulator is running, so the status reports not connected.
    EXPECT_EQ(status->body, R"({"connected":false})");

    // Starting again must make the new copy close the first, which then ends and yields an exit
    // code.
    auto second = start_app();
    EXPECT_NE(log().find("[KILLSWITCH] Closed previous instance (PID "), std::string::npos) << log();
    EXPECT_TRUE(first->wait(20s).has_value()) << "the first copy still runs";
    // Ended explicitly; the destructors would also kill any copy still running.
    second->kill();
}

TEST_F(WindowsApp, OpensTheStudyInEdgeAppModeAndEndsWhenTheWindowCloses) {
    const fs::path edge_dir = folder_.path() / "edge";
    fs::create_directories(edge_dir);
    fs::copy_file(VELKOR_FAKE_EDGE, edge_dir / "msedge.exe");
    // The entry is removed again by the guard below, whose deleter calls register_edge({}) when
    // the test ends, even after a failed ASSERT.
    register_edge(edge_dir / "msedge.exe");
    // Other tests of this prefix must not find Edge.
    std::shared_ptr<void> unregister(nullptr, [this](void*) { register_edge({}); });

    auto app = start_app();
    // edge_command_line.txt appearing beside the copied msedge.exe is what this test takes as Edge
    // having started.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(edge_dir / "edge_command_line.txt"); }, 30s))
        << "Edge was not started.\n" << log();
    const std::string command = test::read_text(edge_dir / "edge_command_line.txt");
    EXPECT_NE(command.find("--app=\"http://127.0.0.1:7379/\""), std::string::npos) << command;
    EXPECT_NE(command.find("--window-size=1200,800"), std::string::npos) << command;
    // The window profile is expected under the application's temp folder, given in its Z: form.
    EXPECT_NE(command.find("--user-data-dir=\"" + test::windows_path(app_ / "temp" / "window-profile") + "\""),
              std::string::npos)
        << command;
    EXPECT_NE(log().find("Opening windowed application..."), std::string::npos) << log();
    // The window is still open here, so no closing line may be logged yet.
    EXPECT_EQ(log().find("Window closed"), std::string::npos);

    // Creating close_window in the Edge folder is this test's way to close the window; the
    // application must then end by itself within 30 s with exit code 0.
    std::ofstream(edge_dir / "close_window") << "";
    const auto code = app->wait(30s);
    ASSERT_TRUE(code.has_value()) << "the application did not end after its window closed.\n" << log();
    EXPECT_EQ(*code, 0);
    EXPECT_NE(log().find("Window closed - shutting down..."), std::string::npos) << log();
}

}  // namespace
}  // namespace velkor

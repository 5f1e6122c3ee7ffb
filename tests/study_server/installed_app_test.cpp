// Runs the study application as a real process from a portable folder laid
// out like the installed one, against a small fake cloud service, on the
// fixed study port. No display: the application runs in browser mode, with
// BROWSER=true so the desktop opener does nothing visible.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>
#include <thread>

#include "log_capture.h"
#include "study_app_process.h"
#include "x11_window_probe.h"


namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The study port is fixed, not chosen by the system. Each test therefore starts its application on
// the same port, the first test checks that the log and the opened address name it, and the last
// test occupies it on purpose.
constexpr int kPort = 7379;

// Answers every POST under /api/ on a loopback port of its own. It records the path and the
// X-API-Key header of each request, so a test can check what the application asked and which key
// it sent. check-participation gets {"exists": false}; every other path gets {"success": true}.
class FakeCloud {
public:
    FakeCloud() {
        server_.Post(R"(/api/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on the server's threads while the test reads through paths()
                // and keys(). Both vectors are filled under one lock, so index i of each describes
                // the same request.
                std::lock_guard lock(mutex_);
                paths_.push_back(req.path);
                keys_.push_back(req.get_header_value("X-API-Key"));
            }
            if (req.path == "/api/check-participation")
                res.set_content(R"({"exists": false})", "application/json");
            else
                res.set_content(R"({"success": true})", "application/json");
        });
        // Binding happens before the listening thread starts, so port() is valid as soon as the
        // constructor returns and SetUp can write it into settings.json.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeCloud() {
        // stop() makes listen_after_bind return, so the join below does not block.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy taken under the lock, so the caller can search it while requests keep
    // arriving.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<std::string> keys_;
};

// Builds a portable folder inside a fresh temporary folder. It holds the built executable, one
// briefing slide under static, an executable bridge script that only echoes its arguments, and a
// settings.json aimed at the fake cloud. TearDown kills whatever the test left running.
class InstalledAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The members below are set up before SetUp runs, in declaration order. folder_ comes
        // first because app_ is built from it, and cloud_ is already listening, so its port can be
        // written into settings.json.
        fs::create_directories(app_ / "static" / "briefings");
        fs::create_directories(app_ / "simconnect");
        fs::copy_file(VELKOR_APP_EXE, app_ / "MSFSVelkorResearch");
        std::ofstream(app_ / "static" / "briefings" / "lowi-01.jpg", std::ios::binary) << "slide";
        // The script prints "bridge args: " followed by its arguments. The first test finds that
        // line in the bridge log under temp, which shows the application started the bridge with
        // --file-mode and the temp folder.
        std::ofstream(app_ / "simconnect" / "velkor-tracker-bridge") << "#!/bin/sh\necho \"bridge args: $*\"\n";
        // owner_all replaces the mode with read, write and execute for the owner only, so the
        // script can be run.
        fs::permissions(app_ / "simconnect" / "velkor-tracker-bridge", fs::perms::owner_all);
        // Points the application at the fake cloud. The key is checked twice later: it must arrive
        // as X-API-Key and must never appear in the log.
        std::ofstream(app_ / "settings.json")
            << R"({"DO_API_URL": "http://127.0.0.1:)" << cloud_.port() << R"(", "DO_API_KEY": "test-key-123"})";
    }
    void TearDown() override {
        // Every process still listed is killed and reaped, so a failed test does not leave an
        // application holding the study port for the next test. wait_exit removes processes it has
        // already reaped, so none is waited on twice.
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // An empty display means no display is given. browser is the value used for BROWSER; the first
    // test passes a script path in its place.
    pid_t start_app(const std::string& display = {}, const std::string& browser = "true") {
        // Started from the test's folder, not the application's: every path
        // must hang off the executable's folder.
        const pid_t pid = test::spawn_study_app(app_, display, browser);
        // A negative pid means the process could not be started. It is not recorded, so TearDown
        // never signals it.
        if (pid < 0) return -1;
        started_.push_back(pid);
        return pid;
    }

    // read_file returns an empty string while the log file does not exist yet, so polling before
    // start-up simply finds nothing.
    std::string log() { return read_file(app_ / "temp" / "log.txt"); }

    int count_in_log(const std::string& part) {
        const std::string text = log();
        int found = 0;
        // Each search restarts one character after the last match, so overlapping matches count as
        // well. For example, "aa" in "aaa" counts 2.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }

    // Waits until the log holds `count` occurrences of `part`.
    bool wait_for_log(const std::string& part, int count = 1) {
        // 200 polls of 50 ms each give the application about 10 seconds.
        for (int i = 0; i < 200; ++i) {
            if (count_in_log(part) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Polls without blocking for about 10 seconds. When the process has exited, its pid is dropped
    // from started_ and the raw wait status is returned. On timeout it returns -1 and the process
    // stays listed for TearDown to kill.
    int wait_exit(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started_, pid);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    static httplib::Client client() {
        httplib::Client c("localhost", kPort);
        // A short connection timeout makes a missing server fail quickly, while the 15 second read
        // timeout leaves room for requests that wait on the cloud.
        c.set_connection_timeout(3, 0);
        c.set_read_timeout(15, 0);
        return c;
    }

    // Each test gets its own unique folder, so the application's temp folder and log start empty.
    fs::path folder_ = testing::make_temp_folder("installed");
    fs::path app_ = folder_ / "portable";
    FakeCloud cloud_;
    std::vector<pid_t> started_;
};

TEST_F(InstalledAppTest, StartsServesAndShutsDownOnInterrupt) {
    // The "browser" notes the address it was given.
    const fs::path browser = folder_ / "browser.sh";
    // The script writes its first argument into opened.txt, so the test can see exactly which
    // address the application asked to open.
    std::ofstream(browser) << "#!/bin/sh\necho \"$1\" > '" << (folder_ / "opened.txt").string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    const pid_t app = start_app({}, browser.string());
    ASSERT_GT(app, 0);
    // Waiting for this line first makes sure the server is listening before any request is sent.
    ASSERT_TRUE(wait_for_log("Server running at http://localhost:7379/")) << log();

    auto c = client();
    auto root = c.Get("/");
    ASSERT_TRUE(root) << httplib::to_string(root.error());
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->get_header_value("Content-Type"), "text/html");
    // Serving "/" involves the cloud. The first request the cloud recorded must be
    // check-participation, and it must carry the key from settings.json.
    const auto cloud_paths = cloud_.paths();
    ASSERT_FALSE(cloud_paths.empty());
    EXPECT_EQ(cloud_paths.front(), "/api/check-participation");
    EXPECT_EQ(cloud_.keys().front(), "test-key-123");

    auto session = c.Get("/api/session-data");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 200);
    EXPECT_EQ(nlohmann::json::parse(session->body)["participant_id"].get<std::string>().size(), 4u);

    auto slide = c.Get("/static/briefings/lowi-01.jpg");
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->status, 200);
    EXPECT_EQ(slide->body, "slide");
    // The log lies inside the application folder, yet it must not be reachable over HTTP.
    EXPECT_EQ(c.Get("/temp/log.txt")->status, 404);

    // A malformed JSON body gets a 400, and the request that follows shows the server still
    // answers normally.
    auto bad = c.Post("/api/update-page", "{oops", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto after = c.Get("/api/session-data");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    // The browser is opened after the server starts, and the script runs in a process of its own.
    // The loop below therefore polls opened.txt for up to about 5 seconds.
    ASSERT_TRUE(wait_for_log("Opening the study in the default browser")) << log();
    // The address the server listens on, never "localhost", which may mean ::1.
    for (int i = 0; i < 100 && read_file(folder_ / "opened.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The trailing newline comes from the script's echo.
    EXPECT_EQ(read_file(folder_ / "opened.txt"), "http://127.0.0.1:7379/\n");
    // The log holds e-mail addresses: only the user may read it.
    EXPECT_EQ(fs::status(app_ / "temp" / "log.txt").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    // An interrupt must lead to an orderly shutdown: exit status 0 and the shutdown line in the
    // log.
    ASSERT_EQ(::kill(app, SIGINT), 0);
    const int status = wait_exit(app);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string text = log();
    const std::string temp = (app_ / "temp").string();
    // Each expected line begins at "] ", so the test does not depend on the bracketed prefix the
    // log puts before each message.
    for (const std::string& line :
         {std::string(60, '=') + "\n", std::string("] MSFS Velkor Tracker - Portable Research Edition\n"),
          "] Temp directory: " + temp + "\n", "] Data file: " + temp + "/current_flight_data.json\n",
          "] Log file: " + temp + "/log.txt\n", "] " + std::string(50, '=') + "\n",
          std::string("] Starting server on port 7379...\n"), "] [BRIDGE] Started SimConnect bridge with temp dir: " + temp,
          std::string("] \nShutting down...\n")})
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    EXPECT_EQ(text.find("test-key-123"), std::string::npos) << "the key is never logged";
    EXPECT_NE(read_file(app_ / "temp" / "simconnect_log.txt").find("bridge args: --file-mode " + temp),
              std::string::npos);
}

// A second start must kill the first instance with SIGKILL, log that it did so with the first pid,
// and then serve and open the browser on its own.
TEST_F(InstalledAppTest, ASecondStartEndsTheFirstAndTakesOver) {
    const pid_t first = start_app();
    ASSERT_TRUE(wait_for_log("Server running at")) << log();
    const std::string browser_line = "Opening the study in the default browser";
    // Counting the browser lines before the second start means the later wait needs one more line,
    // which proves the second instance opened the browser itself.
    const int browser_lines = count_in_log(browser_line);
    const pid_t second = start_app();
    const int status = wait_exit(first);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(wait_for_log("[KILLSWITCH] Closed previous instance (PID " + std::to_string(first) + ")")) << log();
    // Two start-up lines must be found in the same log file, one from each instance.
    ASSERT_TRUE(wait_for_log("Server running at", 2)) << log();
    auto res = client().Get("/api/sim-status");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(wait_for_log(browser_line, browser_lines + 1)) << log();
    ::kill(second, SIGINT);
    EXPECT_TRUE(WIFEXITED(wait_exit(second)));
}

// Starts Xvfb on a free display; returns its pid and sets `display`.
pid_t start_xvfb(std::string& display) {
    // With -displayfd, Xvfb picks a free display itself and writes its number, ended by a newline,
    // to the given descriptor. This avoids guessing a free display.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    // The child inherits the write end under the same descriptor number, so the number alone is
    // enough for Xvfb to find it.
    const std::string fd_text = std::to_string(pipe_fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-nolisten", "tcp", "-screen", "0",
                                      "1280x1024x24"};
    std::vector<char*> argv;
    // argv points into the strings in args, which must therefore outlive the spawn call.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The child's stderr goes to /dev/null, which keeps Xvfb's output out of the test output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a full path, without a PATH search, and passes on the test's
    // environment.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    display = ":" + number;
    return number.empty() ? -1 : pid;
}

// Skipped where Xvfb is missing. With a display, the application must open a 1200 by 800 window
// with an 800 by 600 minimum, load the study without falling back to browser mode, and exit with 0
// when the window is closed.
TEST_F(InstalledAppTest, WindowModeShowsTheStudyAndClosingEndsTheApplication) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    std::string display;
    const pid_t xvfb = start_xvfb(display);
    ASSERT_GT(xvfb, 0) << "Xvfb did not start";

    const pid_t app = start_app(display);
    EXPECT_TRUE(wait_for_log("Opening windowed application...")) << log();
    // The probe is given up to 20000 ms to find the window by its title.
    const testing::ProbedWindow window = testing::probe_window(display, "MSFS Velkor Research", 20000);
    EXPECT_TRUE(window.found);
    EXPECT_EQ(window.width, 1200);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 800);
    EXPECT_EQ(window.min_height, 600);

    // The web view itself asks for "/", which makes the entry flow ask the cloud.
    bool asked = false;
    // 600 polls of 50 ms allow about 30 seconds for the web view to load and for the cloud to be
    // asked.
    for (int i = 0; i < 600 && !asked; ++i) {
        const auto paths = cloud_.paths();
        asked = std::find(paths.begin(), paths.end(), "/api/check-participation") != paths.end();
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(asked) << log();
    EXPECT_EQ(log().find("browser mode"), std::string::npos) << log();

    EXPECT_TRUE(testing::request_window_close(display, "MSFS Velkor Research"));
    const int status = wait_exit(app);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(wait_for_log("Window closed - shutting down...")) << log();

    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
}

// A listening socket holds the study port before the application starts. The application must then
// exit with status 1, log the system's error text, and write a page for the participant to the
// temp folder.
TEST_F(InstalledAppTest, TakenPortIsExplainedToTheParticipant) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // lingering connections of an earlier test must not stop the bind
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    const pid_t app = start_app();
    const int status = wait_exit(app);
    ::close(holder);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(log().find("[ERROR] Port 7379 is already in use: Address already in use"), std::string::npos) << log();
    const std::string page = read_file(app_ / "temp" / "port_in_use.html");
    EXPECT_NE(page.find("Another program on this computer is using port 7379"), std::string::npos) << page;
}

}  // namespace
}  // namespace velkor

// Runs the built velkor-study-cloud program as a researcher would.

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "cloud_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A child process whose standard output and error we read line by line.
class Program {
public:
    // Forks the built program with stdout and stderr joined into one pipe. The child clears
    // DO_API_KEY and VELKOR_RESEARCHER_PASSWORD before applying env, so only values a test passes
    // reach the program. If execv fails, the child exits with 127.
    explicit Program(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            unsetenv("DO_API_KEY");
            unsetenv("VELKOR_RESEARCHER_PASSWORD");
            for (auto& e : env) putenv(e.data());
            std::vector<char*> argv{const_cast<char*>(VELKOR_STUDY_CLOUD_EXE)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent closes its copy of the write end so that reading hits end of file once the
        // child has gone.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        // A program that never ends would hold the test forever.
        watchdog_ = std::jthread([this, pid = pid_](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any cv;
            std::unique_lock lock(mutex);
            // Waits 30 seconds or until a stop is requested. The predicate always returns false,
            // so only those two events end the wait.
            cv.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
            // After the deadline the child is killed unless wait already reaped it, which also
            // unblocks a read stuck in fgets.
            if (!stop.stop_requested() && !reaped_) kill(pid, SIGKILL);
        });
    }
    // Stops the watchdog first so it cannot fire later, then kills and reaps a child still
    // running. After wait, pid_ is -1 and that step is skipped.
    ~Program() {
        watchdog_.request_stop();
        watchdog_.join();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line of output, or nullopt at its end.
    std::optional<std::string> line() {
        char buffer[4096];
        // A line longer than the buffer comes back in pieces of at most 4095 characters.
        if (!fgets(buffer, sizeof buffer, out_)) return std::nullopt;
        std::string text = buffer;
        // seen_ keeps every piece read, newline included, for searches and failure messages.
        seen_ += text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Reads until end of file, which arrives when the child exits or is killed, and returns
    // everything seen so far.
    std::string rest() {
        while (line()) {}
        return seen_;
    }
    int signal_and_wait(int signal) {
        kill(pid_, signal);
        return wait();
    }
    // Returns the exit code, or -1 when the child ended by a signal. pid_ is cleared so the
    // destructor does not wait a second time.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string seen_;
    std::atomic<bool> reaped_{false};
    std::jthread watchdog_;
};

// Waits for the "Listening" line and returns its port (0 when it never came).
int listening_port(Program& program) {
    // Consumes lines up to and including the Listening line, so seen() then holds everything
    // printed before it. End of output returns 0.
    std::regex listening(R"(\[OK\] Listening on http://127\.0\.0\.1:(\d+))");
    while (auto line = program.line()) {
        std::smatch m;
        if (std::regex_search(*line, m, listening)) return std::stoi(m[1]);
    }
    return 0;
}

class CloudProgram : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_ = velkor::cloud::testing::make_temp_dir("velkor-cloud-program");
};

}  // namespace

// Three runs share one data directory: a first start that generates the key, a second start that
// takes its key from the environment, then the export command.
TEST_F(CloudProgram, ServesWithAGeneratedKeyStopsOnSignalAndExports) {
    fs::path data = dir_ / "data";
    {
        Program service({"--data", data.string(), "--listen", "127.0.0.1:0"});
        int port = listening_port(service);
        ASSERT_GT(port, 0) << service.rest();
        EXPECT_NE(service.seen().find("Generated a new API key"), std::string::npos);

        std::ifstream settings(data / "settings.json");
        std::string key = json::parse(settings)["DO_API_KEY"];
        // The key read from settings.json must not appear in anything printed up to the Listening
        // line.
        EXPECT_EQ(service.seen().find(key), std::string::npos) << "the key must never be printed";

        httplib::Client client("127.0.0.1", port);
        json create = {{"participant_id", "ABCD"}, {"group", "A"}, {"device_fingerprint", "fp"}};
        auto res = client.Post("/api/create-participant", {{"X-API-Key", key}}, create.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // SIGTERM must end the service with exit code 0.
        EXPECT_EQ(service.signal_and_wait(SIGTERM), 0) << service.rest();
    }
    // Personal data: nothing the service created is readable by others.
    for (const auto& item : fs::recursive_directory_iterator(data))
        EXPECT_EQ(item.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << item.path();
    // The data directory itself is not listed by recursive_directory_iterator, so it is checked
    // here.
    EXPECT_EQ(fs::status(data).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    {
        // A second start keeps the key and the data; DO_API_KEY replaces the file's key.
        Program service({"--data", data.string(), "--listen", "127.0.0.1:0"}, {"DO_API_KEY=from-env"});
        int port = listening_port(service);
        ASSERT_GT(port, 0) << service.rest();
        httplib::Client client("127.0.0.1", port);
        auto res = client.Post("/api/check-participation", {{"X-API-Key", "from-env"}},
                               R"({"device_fingerprint":"fp"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(json::parse(res->body)["participant_id"], "ABCD");
        // rest() reads the output left after the exit, which must contain the stop message.
        EXPECT_EQ(service.signal_and_wait(SIGINT), 0);
        EXPECT_NE(service.rest().find("[OK] Stopped"), std::string::npos) << service.seen();
    }

    // The export command ends on its own, and wait returns its exit code.
    Program exporter({"export", "--data", data.string(), "--out", (dir_ / "out").string()});
    EXPECT_EQ(exporter.wait(), 0);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "participants.csv"));
}

// Usage errors exit with 2 and a missing database with 1, and each message must name what is
// wrong.
TEST_F(CloudProgram, ExplainsWhatIsWrongWithItsArguments) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"--listen", "127.0.0.1:7380"}, 2, "--data"},
        {{"--data", (dir_ / "d").string(), "--listen", "127.0.0.1"}, 2, "HOST:PORT"},
        {{"--data", (dir_ / "d").string(), "--listen", "127.0.0.1:99999"}, 2, "port"},
        {{"--data", (dir_ / "d").string(), "--bogus", "1"}, 2, "unknown argument"},
        {{"export", "--data", (dir_ / "empty").string()}, 2, "--out"},
        {{"export", "--data", (dir_ / "empty").string(), "--out", (dir_ / "o").string()}, 1, "no study database"},
    };
    for (auto& c : cases) {
        Program program(c.args);
        // Output is drained before waiting, so a child blocked on a full pipe cannot stall the
        // wait.
        std::string output = program.rest();
        EXPECT_EQ(program.wait(), c.exit_code) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

TEST_F(CloudProgram, ReportsAPortInUse) {
    // The blocker keeps the chosen port bound, so the service's attempt to listen on that same
    // port fails.
    httplib::Server blocker;
    int port = blocker.bind_to_any_port("127.0.0.1");
    Program service({"--data", (dir_ / "d").string(), "--listen", "127.0.0.1:" + std::to_string(port)});
    std::string output = service.rest();
    EXPECT_EQ(service.wait(), 1);
    EXPECT_NE(output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << output;
}

TEST_F(CloudProgram, ShowsAGeneratedResearcherPasswordOnceAndSignsInWithIt) {
    fs::path data = dir_ / "data";
    std::string password;
    {
        Program service({"--data", data.string(), "--listen", "127.0.0.1:0"});
        int port = listening_port(service);
        ASSERT_GT(port, 0) << service.rest();
        std::smatch m;
        // The password is taken from the printed output. The dumped settings.json must not contain
        // it as plain text.
        ASSERT_TRUE(std::regex_search(service.seen(), m, std::regex(R"(researcher password: (\S+))"))) << service.seen();
        password = m[1];
        EXPECT_EQ(json::parse(std::ifstream(data / "settings.json")).dump().find(password), std::string::npos);

        httplib::Client client("127.0.0.1", port);
        std::string origin = "http://127.0.0.1:" + std::to_string(port);
        // Signs in with form data and an Origin of the service's own address, and expects a 303
        // reply.
        auto res = client.Post("/researcher/sign-in", {{"Origin", origin}}, "password=" + password,
                               "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 303);
        EXPECT_EQ(service.signal_and_wait(SIGTERM), 0);
    }
    // The next start keeps the password and does not show it again.
    Program service({"--data", data.string(), "--listen", "127.0.0.1:0"});
    int port = listening_port(service);
    ASSERT_GT(port, 0) << service.rest();
    // On the second start, nothing printed up to the Listening line may contain the password.
    EXPECT_EQ(service.seen().find(password), std::string::npos);
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/researcher/sign-in", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}},
                           "password=" + password, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(service.signal_and_wait(SIGTERM), 0);
}

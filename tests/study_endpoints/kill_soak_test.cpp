// Kill soak: the study application as a real process is killed (SIGKILL) at
// random moments of recordings and of their uploads, while the way to the
// reference cloud service loses or delays calls, and started again. At the
// end every point the application acknowledged is stored in the cloud
// exactly once. Bounded: a few rounds, seeded (the seed is printed; set
// VELKOR_SOAK_SEED to repeat a run, VELKOR_SOAK_ROUNDS for more rounds).

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_service.h"
#include "cloud_store.h"
#include "study_app_process.h"
#include "test_support.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The same key is given to the cloud service and written into the application's settings, so the
// application's calls are accepted.
const std::string kKey(64, 'k');

// Between the application and the cloud service: recording uploads are
// passed on, delayed, lost on the way there, or stored and their reply lost.
class FaultyLink {
public:
    // For recording uploads while faults are on, draws one of four outcomes: 0 forwards the call,
    // 1 delays 50 to 600 ms and then forwards, 2 answers 502 without forwarding, and 3 forwards
    // but answers 502, so the cloud stores the upload while the application sees a failure. Other
    // paths are always forwarded.
    FaultyLink(int cloud_port, unsigned seed) : random_(seed) {
        server_.Post(R"(/.*)", [this, cloud_port](const httplib::Request& req, httplib::Response& res) {
            int fault = 0;
            int delay_ms = 0;
            {
                // Handler threads share the generator, so draws happen under the lock; the sleep
                // happens outside it.
                std::lock_guard lock(mutex_);
                if (faults_ && req.path == "/api/save-flight-recording") {
                    fault = std::uniform_int_distribution<int>(0, 3)(random_);
                    delay_ms = std::uniform_int_distribution<int>(50, 600)(random_);
                }
            }
            if (fault == 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            if (fault == 2) {  // lost on the way: the cloud never sees it
                res.status = 502;
                return;
            }
            httplib::Client cloud("127.0.0.1", cloud_port);
            cloud.set_read_timeout(30, 0);
            // Passes on the key header and the body unchanged.
            auto reply = cloud.Post(req.path, {{"X-API-Key", req.get_header_value("X-API-Key")}}, req.body,
                                    "application/json");
            // An unreachable cloud also produces 502.
            if (!reply || fault == 3) {  // stored, but the reply is lost
                res.status = 502;
                return;
            }
            res.status = reply->status;
            res.set_content(reply->body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FaultyLink() {
        server_.stop();
        thread_.join();
    }
    void set_faults(bool on) {
        std::lock_guard lock(mutex_);
        faults_ = on;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::mt19937 random_;
    bool faults_ = true;
};

// Reads a base-10 number from the environment; an unset or empty variable gives the fallback.
unsigned soak_number(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

class KillSoak : public ::testing::Test {
protected:
    // Gives the application its own folder and copy of the executable, runs the reference cloud in
    // a thread on a free port, puts the faulty link in front of it, and points the application's
    // settings at the link.
    void SetUp() override {
        fs::create_directories(app_ / "static");
        fs::copy_file(VELKOR_APP_EXE, app_ / "MSFSVelkorResearch");
        fs::create_directories(cloud_dir_);
        store_ = std::make_unique<cloud::CloudStore>(cloud_dir_);
        service_ = std::make_unique<cloud::CloudService>(
            *store_, cloud::CloudServiceOptions{kKey, cloud_dir_ / "media", [](const std::string&) {}});
        cloud_port_ = service_->bind("127.0.0.1", 0);
        cloud_thread_ = std::thread([this] { service_->run(); });
        link_ = std::make_unique<FaultyLink>(cloud_port_, seed_);
        std::ofstream(app_ / "settings.json") << R"({"DO_API_URL": ")" << link_->url() << R"(", "DO_API_KEY": ")"
                                              << kKey << R"("})";
    }
    // Kills the application first so it stops calling, then the link, then the cloud service.
    void TearDown() override {
        kill_app();
        link_.reset();
        service_->stop();
        cloud_thread_.join();
    }

    // The log is kept across restarts, so start_app waits for one more "Server running at " line
    // than it counted.
    void start_app() {
        pid_ = test::spawn_study_app(app_);
        ASSERT_GT(pid_, 0);
        const auto log = app_ / "temp" / "log.txt";
        const auto runs_before = test::count_of(test::read_text(log), "Server running at ");
        ASSERT_TRUE(test::wait_until([&] { return test::count_of(test::read_text(log), "Server running at ") > runs_before; }))
            << test::read_text(log);
    }
    // SIGKILL gives the application no chance to clean up; waitpid reaps the process before the
    // next start.
    void kill_app() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    static httplib::Result post(const std::string& path, const std::string& body) {
        // 7379 is the port the application listens on.
        httplib::Client client("127.0.0.1", 7379);
        client.set_read_timeout(30, 0);
        return client.Post(path, body, "application/json");
    }
    // Counts the .json files waiting in the outbox; a missing directory counts as 0 because the
    // error_code overload does not throw.
    std::size_t waiting() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(app_ / "temp" / "outbox", ec))
            if (item.is_regular_file() && item.path().extension() == ".json") ++count;
        return count;
    }
    // Altitudes of the points in the journal on disk (the marker of each point).
    std::set<long long> journal_markers() const {
        std::set<long long> markers;
        std::ifstream in(app_ / "temp" / "recording_journal.jsonl");
        for (std::string line; std::getline(in, line);) {
            // Parses without exceptions, so lines that are not objects with an altitude are
            // skipped.
            const auto point = json::parse(line, nullptr, false);
            if (point.is_object() && point.contains("altitude")) markers.insert(point["altitude"].get<long long>());
        }
        return markers;
    }

    // VELKOR_SOAK_SEED repeats a run; otherwise the seed is random and printed below.
    unsigned seed_ = soak_number("VELKOR_SOAK_SEED", static_cast<unsigned>(std::random_device{}()));
    test::TempFolder folder_;
    fs::path app_ = folder_.path() / "app";
    fs::path cloud_dir_ = folder_.path() / "cloud";
    std::unique_ptr<cloud::CloudStore> store_;
    std::unique_ptr<cloud::CloudService> service_;
    int cloud_port_ = 0;
    std::thread cloud_thread_;
    std::unique_ptr<FaultyLink> link_;
    pid_t pid_ = 0;
};

TEST_F(KillSoak, EveryAcknowledgedPointReachesTheCloudExactlyOnce) {
    const unsigned rounds = soak_number("VELKOR_SOAK_ROUNDS", 8);
    std::cout << "[ soak     ] seed " << seed_ << ", " << rounds << " rounds (VELKOR_SOAK_SEED / VELKOR_SOAK_ROUNDS)\n";
    std::mt19937 random(seed_);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Every point the application acknowledged, across all rounds, with the time of its reply.
    std::map<long long, Clock::time_point> acknowledged;  // marker -> when the application answered

    for (unsigned round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed_));
        start_app();
        httplib::Client page("127.0.0.1", 7379);
        ASSERT_EQ(page.Get("/")->status, 200);
        ASSERT_EQ(post("/api/start-recording", "")->status, 200);
        const int points = pick(3, 30);
        for (int i = 0; i < points; ++i) {
            // The marker encodes round and index, e.g. round 3 point 7 gives 3007. marker / 1000
            // recovers the round because there are at most 30 points per round.
            const long long marker = round * 1000 + i;
            const auto res = post("/api/record-data-point", R"({"altitude":)" + std::to_string(marker) + "}");
            ASSERT_TRUE(res);
            // A point counts as acknowledged only when the reply says "recorded".
            ASSERT_NE(res->body.find("\"recorded\""), std::string::npos) << res->body;
            acknowledged[marker] = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(5, 40)));
        }
        // Each round ends one of three ways: killed mid-recording, killed during the upload, or
        // killed after the upload answered.
        switch (pick(0, 2)) {
            case 0: {  // mid-recording
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 1300)));
                const auto killed_at = Clock::now();
                kill_app();
                const auto on_disk = journal_markers();
                for (const auto& [marker, when] : acknowledged) {
                    // Only points acknowledged more than 1 s before the kill must already be in
                    // the journal.
                    if (marker / 1000 == round && killed_at - when > std::chrono::seconds(1)) {
                        EXPECT_TRUE(on_disk.count(marker)) << "acknowledged point " << marker << " not in the journal";
                    }
                }
                break;
            }
            case 1: {  // mid-upload
                // The stop request runs in its own thread because the kill may cut it off; its
                // result is ignored.
                std::thread stop([] { post("/api/stop-recording", ""); });
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 400)));
                kill_app();
                stop.join();
                break;
            }
            default: {  // after the upload answered
                const auto res = post("/api/stop-recording", "");
                ASSERT_TRUE(res);
                // The completed upload is confirmed by a reply naming the next approach.
                EXPECT_NE(res->body.find("next_approach"), std::string::npos) << res->body;
                kill_app();
            }
        }
    }

    // A last start with a sound link sends whatever is still waiting.
    link_->set_faults(false);
    start_app();
    // Done when nothing waits in the outbox and the journal is gone, within 20 s.
    ASSERT_TRUE(test::wait_until([&] { return waiting() == 0 && !fs::exists(app_ / "temp" / "recording_journal.jsonl"); },
                                 std::chrono::seconds(20)))
        << test::read_text(app_ / "temp" / "log.txt");
    kill_app();

    // Counts every stored copy of each marker. A re-send of an upload the cloud had already stored
    // would raise a count above 1.
    std::map<long long, int> stored;
    for (const auto& recording : store_->recordings()) {
        const auto body = json::parse(recording.body);
        for (const auto& point : body["flight_data"]["points"]) ++stored[point["altitude"].get<long long>()];
    }
    for (const auto& [marker, count] : stored) EXPECT_EQ(count, 1) << "point " << marker << " stored " << count << " times";
    // Every acknowledged point must have been stored at least once.
    for (const auto& [marker, when] : acknowledged) EXPECT_TRUE(stored.count(marker)) << "point " << marker << " lost";
    const std::string log = test::read_text(app_ / "temp" / "log.txt");
    std::cout << "[ soak     ] " << acknowledged.size() << " acknowledged points in " << store_->recordings().size()
              << " stored recordings; " << test::count_of(log, "[OUTBOX] Recovered the journal") << " journals recovered, "
              << test::count_of(log, "[OUTBOX] Re-sent /api/save-flight-recording") << " uploads re-sent, "
              << test::count_of(log, "already exists - kept aside") << " re-sends already stored\n";
    // On failure, prints the application's whole log to help trace the run.
    if (HasFailure()) std::cout << log;
}

}  // namespace
}  // namespace velkor

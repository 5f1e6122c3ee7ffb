/*
 * Runs a StudyHttpServer bound to a free loopback port, over a recording fake API and a static
 * folder holding one 10000-byte video. Its behaviour is checked from outside with httplib clients
 * and raw sockets. The tests cover closed connections, error statuses, ignored ranges, origin and
 * host checks, one-at-a-time handling and cut-off slow clients. They also cover refused encodings,
 * framing headers, port conflicts and loopback-only binding. Each test gets a fresh fixture, so
 * the call list and overlap counts start empty.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "fake_study_api.h"
#include "log_capture.h"
#include "study_server/http/http_server.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::FakeStudyApi;
using testing::LogCapture;

// Counts how many endpoint calls run at the same time.
class OverlapCheckingApi : public FakeStudyApi {
public:
    // running counts calls inside sim_status right now; most keeps the highest value seen, so a
    // value above 1 means two calls overlapped.
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    ordered_json sim_status() override {
        const int now = ++running;
        most = std::max(most.load(), now);
        // The sleep holds each call open long enough for concurrent requests to overlap if the
        // server let them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --running;
        return FakeStudyApi::sim_status();
    }
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(static_dir_ / "videos");
        // The video is written before the server starts, so the static route can serve it.
        std::ofstream(static_dir_ / "videos" / "vid.mp4", std::ios::binary) << std::string(10000, 'x');
        // Port 0 lets the system pick a free port; an empty string means binding worked, and
        // port() then reports the chosen number.
        ASSERT_EQ(server_.bind(0), "");
        server_.start();
    }
    void TearDown() override { server_.stop(); }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_.port());
        // Timeouts make a hung server fail the test rather than block it.
        c.set_connection_timeout(2, 0);
        c.set_read_timeout(5, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    // Members are built in declaration order: the log first, since static_dir_ uses its folder,
    // and api_ before server_, which is given it; the server is destroyed first.
    LogCapture log_{"server"};
    fs::path static_dir_ = log_.folder() / "static";
    OverlapCheckingApi api_;
    StudyHttpServer server_{api_, static_dir_};
};

TEST_F(HttpServerTest, ServesApiAndClosesEachConnection) {
    auto c = client();
    auto res = c.Get("/api/session-data");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, R"({"endpoint":"session_data"})");
    // No Access-Control-Allow-Origin header is sent, so browsers keep scripts from other sites
    // from reading this reply.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    // An idle keep-alive connection would otherwise hold the one worker.
    EXPECT_EQ(res->get_header_value("Connection"), "close");
}

TEST_F(HttpServerTest, ErrorRepliesAndTheNextRequestIsServed) {
    auto c = client();
    // Malformed JSON gets 400 with a JSON body whose status is error.
    auto bad = c.Post("/api/update-page", "{broken", "application/json");
    ASSERT_TRUE(bad) << httplib::to_string(bad.error());
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(nlohmann::json::parse(bad->body)["status"], "error");

    api_.fail_with = [] { throw std::logic_error("unexpected state"); };
    // An exception in the endpoint becomes a 500 reply and a logged error naming the method, path
    // and message.
    auto crash = c.Post("/api/update-page", "{}", "application/json");
    ASSERT_TRUE(crash) << "the client gets a reply, not a dropped connection";
    EXPECT_EQ(crash->status, 500);
    EXPECT_TRUE(log_.contains("[ERROR] POST /api/update-page failed: unexpected state")) << log_.text();

    // An empty body is accepted and the endpoint runs.
    auto next = c.Post("/api/update-page", "", "application/json");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);

    auto missing = c.Get("/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(missing->body.find("404 Not Found"), std::string::npos);

    // A 2 MiB body is refused with 413, and the server still answers the next request.
    auto huge = c.Post("/api/record-data-point", std::string(2 * 1024 * 1024, ' '), "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    EXPECT_EQ(c.Get("/api/sim-status")->status, 200);
}

TEST_F(HttpServerTest, RangeIsIgnored) {
    auto c = client();
    // The whole 10000-byte file comes back with 200, even though a range was asked for and
    // Accept-Ranges says bytes.
    auto res = c.Get("/static/videos/vid.mp4", {{"Range", "bytes=0-99"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), 10000u);
    EXPECT_EQ(res->get_header_value("Content-Length"), "10000");
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");

    auto api = c.Get("/api/session-data", {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200);
    EXPECT_EQ(api->body, R"({"endpoint":"session_data"})");
}

// Sends one raw request and returns everything the server wrote before closing.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buffer[4096];
    // Reading until recv returns 0 or an error relies on the server closing the connection after
    // its reply.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return reply;
}

TEST_F(HttpServerTest, StaticFolderIsNotFoundAndNamesNoPath) {
    // Folder targets get 404, and the reply must not contain the static folder's path on disk.
    for (const char* target : {"/static/", "/static/videos/"}) {
        const std::string reply =
            raw_exchange(server_.port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply;
        EXPECT_EQ(reply.find(static_dir_.string()), std::string::npos) << reply;
    }
}

TEST_F(HttpServerTest, PostWithoutContentLengthHasAnEmptyBody) {
    const std::string reply =
        raw_exchange(server_.port(), "POST /api/update-page HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    // With no Content-Length the endpoint is still reached, with an empty JSON object as its body.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_EQ(api_.calls, std::vector<std::string>{"update_page"});
    EXPECT_EQ(api_.last_body, nlohmann::json::object());
}

TEST_F(HttpServerTest, ForeignPagesAndHostsAreRefused) {
    auto c = client();
    // An Origin from another site and a Host naming another site both get 403 before any endpoint
    // runs.
    auto cross = c.Post("/api/give-consent", {{"Origin", "https://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);
    auto rebound = c.Get("/api/session-data", {{"Host", "evil.example:" + std::to_string(server_.port())}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_TRUE(api_.calls.empty()) << "a refused request reaches no endpoint";

    // An Origin of localhost with the server's own port is accepted.
    auto own = c.Post("/api/give-consent", {{"Origin", "http://localhost:" + std::to_string(server_.port())}}, "{}",
                      "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    EXPECT_EQ(api_.calls, std::vector<std::string>{"give_consent"});
}

TEST_F(HttpServerTest, RequestsAreHandledOneAtATime) {
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 6; ++i) {
        // Six clients ask at once; all must get 200 while OverlapCheckingApi sees at most one call
        // running.
        replies.push_back(std::async(std::launch::async, [this] {
            auto c = client();
            auto res = c.Get("/api/sim-status");
            return res ? res->status : -1;
        }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);
    EXPECT_EQ(api_.most.load(), 1);
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HttpServerTest, SlowClientsNeitherStallThePageNorStay) {
    // Twelve clients send their headers a byte at a time, as slowly as they can.
    std::vector<int> slow;
    // Each connection sends an unfinished header line and never its end, so none becomes a full
    // request.
    for (int i = 0; i < 12; ++i) {
        const int fd = connect_loopback(server_.port());
        ASSERT_GE(fd, 0);
        const std::string start = "GET /api/sim-status HTTP/1.1\r\nX-Slow: ";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping) {
            for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    // The page's status polls are answered meanwhile.
    for (int i = 0; i < 5; ++i) {
        // The 3-second timeouts mean a poll stuck behind the slow clients fails the test.
        httplib::Client c("127.0.0.1", server_.port());
        c.set_connection_timeout(3, 0);
        c.set_read_timeout(3, 0);
        auto res = c.Get("/api/sim-status");
        ASSERT_TRUE(res) << "status poll " << i << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }

    // The slow ones are cut off at their deadline, not held open.
    for (int fd : slow) {
        // Each slow socket gets up to 10 seconds to receive the server's 408 reply and the close
        // that ends the read loop.
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string reply;
        char buffer[512];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
        EXPECT_EQ(reply.rfind("HTTP/1.1 408 ", 0), 0u) << reply;
    }
    dripping = false;
    drip.join();
    for (int fd : slow) ::close(fd);
    // Only the five polls reached sim_status; the slow clients reached no endpoint.
    EXPECT_EQ(api_.calls.size(), 5u) << "only the complete requests reached an endpoint";
}

TEST_F(HttpServerTest, CompressedBodiesAreRefusedUnread) {
    const std::string gzip_start = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(1000, '\0');
    // Any Content-Encoding header, identity included, gets 415, and the body is never passed to an
    // endpoint.
    for (const char* encoding : {"gzip", "deflate", "br", "identity"}) {
        const std::string reply = raw_exchange(
            server_.port(), "POST /api/update-page HTTP/1.1\r\nHost: " + host() + "\r\nContent-Encoding: " + encoding +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(gzip_start.size()) + "\r\n\r\n" + gzip_start);
        EXPECT_EQ(reply.rfind("HTTP/1.1 415 ", 0), 0u) << encoding << ": " << reply;
    }
    EXPECT_TRUE(api_.calls.empty());
}

TEST_F(HttpServerTest, PagesMayNotBeFramedByOtherSites) {
    auto c = client();
    // The page, an API reply and a 404 all carry both framing headers.
    for (const char* path : {"/", "/api/session-data", "/nothing-here"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'") << path;
    }
}

TEST_F(HttpServerTest, ATakenPortIsReportedNotShared) {
    FakeStudyApi other_api;
    StudyHttpServer second(other_api, static_dir_);
    // Binding the port the fixture server already holds must fail with a message containing "in
    // use".
    const std::string error = second.bind(server_.port());
    EXPECT_NE(error, "");
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST_F(HttpServerTest, NotReachableFromOtherInterfaces) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::string address;
    // Takes the first IPv4 address outside 127.x.x.x; entries with no address or another family
    // are skipped.
    for (ifaddrs* it = list; it && address.empty(); it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) address = text;
    }
    ::freeifaddrs(list);
    if (address.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    httplib::Client c(address, server_.port());
    c.set_connection_timeout(1, 0);
    auto res = c.Get("/api/session-data");
    // A server bound only to loopback gives no reply at the machine's other address.
    EXPECT_FALSE(res) << "answered on " << address;
}

}  // namespace
}  // namespace velkor

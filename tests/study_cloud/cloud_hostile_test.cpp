// The cloud service against hostile clients: bodies built to exhaust it,
// compressed bodies, calls without the key, slow senders, forged log lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "cloud_export.h"
#include "cloud_test_support.h"

using nlohmann::json;
using velkor::cloud::testing::CloudServiceFixture;
using velkor::cloud::testing::test_key;

namespace {

// A connection to the service from the given loopback address.
int connect_from(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    timeval wait{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

void send_text(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// What the service writes until it closes (or 15 s pass).
std::string read_reply(int fd) {
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
    return reply;
}

}  // namespace

class CloudHostile : public CloudServiceFixture {};

TEST_F(CloudHostile, NestingAndHugeNumbersGet400) {
    create("ABCD", "A", "fp1");
    const std::string deep_array = std::string(300000, '[') + std::string(300000, ']');
    std::string deep_object;
    for (int i = 0; i < 70; ++i) deep_object += "{\"a\":";
    deep_object += "1" + std::string(70, '}');
    const std::string bodies[] = {
        deep_array,
        R"({"participant_id":"ABCD","flight_data":)" + deep_array + "}",
        deep_object,
        R"({"participant_id":"ABCD","current_page":1e309})",
        R"({"participant_id":"ABCD","confidence":-1e999})",
        // Not UTF-8: the parser's message quotes the byte, the reply must not break on it.
        "{\"participant_id\": \"AB\xff\"}",
    };
    for (const char* path : {"/api/check-participation", "/api/update-progress", "/api/save-flight-recording"}) {
        for (const auto& body : bodies) {
            auto res = post_raw(path, body);
            ASSERT_TRUE(res) << path << " " << body.substr(0, 60);
            EXPECT_EQ(res->status, 400) << path << " " << body.substr(0, 60) << "\n" << res->body;
            EXPECT_TRUE(json::parse(res->body).contains("detail"));
        }
    }
    EXPECT_TRUE(store_->recordings().empty());
}

TEST_F(CloudHostile, KeyAndEncodingAreCheckedBeforeAnyBodyIsRead) {
    struct Case {
        std::string headers;
        const char* status_line;
    } cases[] = {
        // A 50 MB body is announced and never sent: the reply comes anyway.
        {"", "HTTP/1.1 401 "},
        {"X-API-Key: " + std::string(64, 'b') + "\r\n", "HTTP/1.1 401 "},
        {"X-API-Key: " + test_key + "\r\nContent-Encoding: gzip\r\n", "HTTP/1.1 415 "},
        {"Content-Encoding: gzip\r\n", "HTTP/1.1 415 "},
    };
    for (const auto& c : cases) {
        const int fd = connect_from("127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        send_text(fd, "POST /api/save-flight-recording HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                          "Content-Type: application/json\r\nContent-Length: 50000000\r\n\r\n" +
                          std::string("\x1f\x8b\x08\x00", 4));
        const auto started = std::chrono::steady_clock::now();
        const std::string reply = read_reply(fd);
        ::close(fd);
        EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.headers << "\n" << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.headers;
    }
    // A whole compressed body with the key is refused as well, not inflated.
    auto res = client().Post("/api/check-participation",
                             {{"X-API-Key", test_key}, {"Content-Encoding", "gzip"}}, std::string("\x1f\x8b", 2) + std::string(100, '\0'),
                             "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415);
}

TEST_F(CloudHostile, SlowSendersHoldOnlyTheirOwnConnections) {
    // Twelve connections from one address send their headers a byte at a time.
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        const int fd = connect_from("127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        send_text(fd, "POST /api/check-participation HTTP/1.1\r\nX-Slow: ");
        slow.push_back(fd);
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping) {
            for (int fd : slow) send_text(fd, "a");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Everyone else is served meanwhile.
    for (int i = 0; i < 5; ++i) {
        auto [status, reply] = post("/api/check-participation", {{"device_fingerprint", "fp-" + std::to_string(i)}});
        EXPECT_EQ(status, 200);
        EXPECT_EQ(reply["exists"], false);
    }
    dripping = false;
    drip.join();
    // Beyond its share an address is told to wait; the rest are cut off at the deadline.
    int too_many = 0, timed_out = 0;
    for (int fd : slow) {
        const std::string reply = read_reply(fd);
        if (reply.rfind("HTTP/1.1 429 ", 0) == 0) ++too_many;
        if (reply.rfind("HTTP/1.1 408 ", 0) == 0) ++timed_out;
        ::close(fd);
    }
    EXPECT_EQ(too_many, 4);
    EXPECT_EQ(timed_out, 8);
}

TEST_F(CloudHostile, LogLinesCannotBeForged) {
    auto res = post_raw("/api/check-participation%0D%0A[NEW]%20Participant%20EVIL%20(group%20A)", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    create("ABCD", "A", "fp1");
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    bool escaped = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        escaped = escaped || line.find("\\r\\n[NEW] Participant EVIL") != std::string::npos;
    }
    EXPECT_TRUE(escaped) << "the request line is logged, escaped";
}

TEST_F(CloudHostile, ExportSurvivesADeeplyNestedStoredRecording) {
    // Stored before bodies were checked for nesting: the export skips its points.
    create("ABCD", "A", "fp1");
    velkor::cloud::RecordingRecord r{0, "ABCD", "LOWI", "C172", 3, "VID",
                                     R"({"flight_data":{"points":[)" + std::string(300000, '[') +
                                         std::string(300000, ']') + "]}}",
                                     ""};
    ASSERT_EQ(store_->save_recording(r).outcome, velkor::cloud::SaveOutcome::saved);
    const auto out = dir_ / "export";
    const auto summary = velkor::cloud::export_study(*store_, out);
    EXPECT_EQ(summary.recordings, 1u);
    EXPECT_TRUE(std::filesystem::exists(out / "recording-1-ABCD-LOWI.csv"));
}

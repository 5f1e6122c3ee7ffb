// Measures the study endpoints the recording page calls most, through the
// real local HTTP server in this process: GET /api/sim-status with a
// realistic bridge file and POST /api/record-data-point during a recording
// (requests per second, p50 and p99 latency), and the time to build and
// measure the upload payload of 9,000 points. For scale, a bare socket
// server in the same run (accept, read one request, write fixed JSON bytes,
// close) gives the floor, and the status poll's share of it is printed.
// Prints figures; asserts nothing.
//
// Usage: velkor_study_endpoints_bench [requests]   (default 2000)

#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "study_server/app/app_log.h"
#include "study_server/study/study_endpoints.h"
#include "study_server/http/http_server.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Written as the bridge data file before the server starts. The timed status check requires
// "connected":true in the reply that this file produces.
const char* kBridgeLine =
    R"({"timestamp":0,"altitude":2500.00,"indicated_altitude":2500.00,"altitude_above_ground":1210.55,)"
    R"("airspeed_indicated":120.50,"airspeed_true":124.10,"gps_ground_speed":118.27,"heading_magnetic":207.00,)"
    R"("heading_true":210.31,"vertical_speed":-500.00,"elevator_position":-0.12,"aileron_position":0.03,)"
    R"("rudder_position":0.00,"throttle_position":62.50,"fuel_quantity":1651.34,"engine_rpm":2250.00,)"
    R"("autopilot_master":false,"autopilot_heading":false,"autopilot_altitude":false,"autopilot_speed":false,)"
    R"("is_paused":false,"latitude":47.43183333,"longitude":11.93966667,"aircraft_title":"Cessna Skyhawk G1000 Asobo",)"
    R"("aircraft_type":"C172"})";

// Body of every timed POST /api/record-data-point. Parsed, it also supplies the members of each
// point in the upload payload.
const char* kPointBody =
    R"({"aircraft":"Cessna Skyhawk G1000 Asobo","altitude":2500.0,"speed":120.5,"heading":207.0,"vs":-500.0,)"
    R"("bank":0,"pitch":0,"fuel":1651.34,"rpm":2250.0,"n1":0,"lat":47.43183333,"lon":11.93966667})";

// per_second counts every request, failed ones included. The percentiles are in milliseconds.
struct Figures {
    double per_second;
    double p50_ms;
    double p99_ms;
};

// Calls one_request the given number of times in a row and times each call. A failed call is
// counted, but its time still enters the latencies and the rate. Percentiles are sorted indices
// size/2 and size*99/100; for example, 2000 requests give indices 1000 and 1980. At least one
// request is required, which main's minimum of 10 guarantees.
Figures measure(int requests, const std::function<bool()>& one_request) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    int failures = 0;
    const auto start = Steady::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Steady::now();
        if (!one_request()) ++failures;
        latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    if (failures > 0) std::printf("  (%d of %d requests failed)\n", failures, requests);
    return {requests / seconds, latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]};
}

void print(const char* what, const Figures& f) {
    std::printf("%-46s %8.0f req/s   p50 %6.3f ms   p99 %6.3f ms\n", what, f.per_second, f.p50_ms, f.p99_ms);
}

// The least any server must do per request: accept, read the request up to
// its blank line, write a fixed reply, close.
class BareSocketServer {
public:
    // Binds the loopback address with a zero port so the system picks a free port, which
    // getsockname reads back. A failure of bind, listen or getsockname ends the process. The
    // serving thread starts only after the port is known.
    explicit BareSocketServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("bare socket server");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes a blocked accept return an error, so serve rechecks
    // stop_ and leaves. The join comes before close so the thread never touches a closed
    // descriptor.
    ~BareSocketServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time. It reads until the header's blank line, or until the peer
    // closes or errors, and ignores the request itself. It then sends the fixed reply and closes.
    // MSG_NOSIGNAL keeps a client that already left from raising SIGPIPE. A failed accept just
    // loops back to the stop_ check.
    void serve() {
        char buffer[8192];
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on another thread while serve reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace velkor;
    // At least 10 requests, so measure's percentile indices always exist. A non-numeric argument
    // gives 0 and is raised to 10.
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    std::string pattern = (fs::temp_directory_path() / "velkor-endpoints-bench-XXXXXX").string();
    // mkdtemp replaces XXXXXX inside the string and creates the folder. Everything the run writes
    // lives under it and is removed at the end.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const AppPaths paths = AppPaths::for_app_dir(folder);
    fs::create_directories(paths.temp_dir);
    open_app_log(paths.log_file);
    std::ofstream(paths.data_file, std::ios::binary) << kBridgeLine;

    // A cloud service that accepts everything at once.
    httplib::Server cloud;
    cloud.Post(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.path == "/api/save-flight-recording" ? R"({"recording_id":1})" : R"({"success":true})",
                        "application/json");
    });
    const int cloud_port = cloud.bind_to_any_port("127.0.0.1");
    std::thread cloud_thread([&] { cloud.listen_after_bind(); });

    Settings settings;
    settings.do_api_url = "http://127.0.0.1:" + std::to_string(cloud_port);
    settings.do_api_key = std::string(64, 'b');
    {
        StudyEndpoints api(paths, settings);
        StudyHttpServer server(api, paths.static_dir);
        // Port 0 lets the system choose. An empty error text means success, and port() then
        // reports the chosen port.
        if (const auto error = server.bind(0); !error.empty()) {
            std::fprintf(stderr, "cannot bind the study server: %s\n", error.c_str());
            return 1;
        }
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        client.Get("/");  // creates the participant session

        // The floor answers with the very bytes of a status reply.
        const auto sample = client.Get("/api/sim-status");
        if (!sample) {
            std::fprintf(stderr, "the study server did not answer\n");
            return 1;
        }
        // The floor reply carries the exact status body captured from the study server, plus
        // Content-Length and Connection: close. Both servers therefore send the same body.
        std::string floor_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(sample->body.size()) + "\r\nConnection: close\r\n\r\n" + sample->body;
        BareSocketServer bare(floor_reply);
        httplib::Client bare_client("127.0.0.1", bare.port());

        std::printf("%d requests each, one after another, through the local HTTP server\n", requests);
        // The floor is measured first, with the same request count and one request per call.
        const Figures floor = measure(requests, [&] {
            const auto res = bare_client.Get("/api/sim-status");
            return res && res->status == 200;
        });
        print("bare socket floor (same reply bytes)", floor);
        const Figures status = measure(requests, [&] {
            const auto res = client.Get("/api/sim-status");
            return res && res->status == 200 && res->body.find("\"connected\":true") != std::string::npos;
        });
        print("GET /api/sim-status (bridge file, connected)", status);
        std::printf("%-46s %7.0f %%  (aim: 70 %% or more, p99 under 1 ms)\n", "GET /api/sim-status of the floor",
                    100.0 * status.per_second / floor.per_second);
        // Starts a recording so the following data points are recorded. Its reply is not checked.
        client.Post("/api/start-recording", "", "application/json");
        print("POST /api/record-data-point (recording)", measure(requests, [&] {
                  const auto res = client.Post("/api/record-data-point", kPointBody, "application/json");
                  // Success needs a 200 reply whose body contains "recorded".
                  return res && res->status == 200 && res->body.find("\"recorded\"") != std::string::npos;
              }));
        server.stop();
    }
    // stop ends listen_after_bind on the cloud thread, which can then be joined.
    cloud.stop();
    cloud_thread.join();

    // The upload payload of a 30-minute approach at five points a second.
    VelkorSession session("ABCD", "A", "0123456789abcdef");
    // 9,000 points spaced 0.2 s apart span 1,800 s, which is 30 minutes.
    session.recording_start_time = 0.0;
    const auto point = nlohmann::json::parse(kPointBody);
    for (int i = 0; i < 9000; ++i) {
        ordered_json p = ordered_json::object();
        p["elapsed_time"] = 0.0;
        // Copies each member of the sample point into the ordered_json with a dump-and-parse round
        // trip. elapsed_time was set first, so it leads the member order.
        for (const auto& [key, value] : point.items()) p[key] = ordered_json::parse(value.dump());
        p["timestamp"] = 1765000000.0 + i * 0.2;
        session.add_flight_data(std::move(p), 1, i * 0.2);
    }
    std::vector<double> times;
    std::size_t bytes = 0;
    // 15 rounds. The median is sorted index 7, and bytes holds the last round's body size.
    for (int round = 0; round < 15; ++round) {
        const auto before = Steady::now();
        const UploadPayload payload = build_upload_payload(session, 1);
        bytes = cloud_body_text(payload.body).size();
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - before).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-46s median %.1f ms, worst %.1f ms, %s\n", "build + measure upload payload (9,000 points)",
                times[times.size() / 2], times.back(), payload_size_text(bytes).c_str());

    close_app_log();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing at the end of the run.
    fs::remove_all(folder, ec);
    return 0;
}

// velkor-console-bench: fills a study database with 1,000 participants and
// 2,000 recordings of 9,000 points (about 4 GB), then times the researcher
// console's overview and one participant's page over HTTP, as a browser
// would ask for them (gzip accepted). Prints the figures; targets: overview
// under 200 ms, participant page under 300 ms.
//
// usage: velkor-console-bench [--data DIR] [--runs N]
//   --data DIR  keep the database there and reuse it on the next run
//               (default: a temporary folder, removed at the end)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "cloud_service.h"
#include "cloud_store.h"
#include "researcher_console.h"

namespace fs = std::filesystem;
using namespace velkor::cloud;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int participant_count = 1000;
constexpr int points_per_recording = 9000;
const std::string password = "bench-password";

// Elapsed wall time in milliseconds, measured on the steady clock so clock adjustments do not skew
// the figures.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes i in base 26 as four letters, last digit rightmost; for example 27 gives "AABB" and 999
// gives "ABML", and 26^4 ids stay distinct.
std::string participant_id(int i) {
    std::string id = "AAAA";
    for (int k = 3; k >= 0; --k, i /= 26) id[k] = static_cast<char>('A' + i % 26);
    return id;
}

// The points of one approach as the study application uploads them.
std::string points_json(double lat, double lon, double alt) {
    // Points are 0.1 s apart, so 9,000 points cover 900 s while the altitude falls 0.6 per point;
    // the 512-byte buffer holds one formatted point.
    std::string out = "[";
    char point[512];
    for (int i = 0; i < points_per_recording; ++i) {
        double t = i * 0.1;
        std::snprintf(point, sizeof point,
                      "%s{\"elapsed_time\":%.3f,\"aircraft\":\"Cessna Skyhawk G1000 Asobo\",\"altitude\":%.2f,"
                      "\"speed\":%.2f,\"heading\":%.2f,\"vs\":%.2f,\"bank\":%.2f,\"pitch\":%.2f,\"fuel\":%.2f,"
                      "\"rpm\":%.1f,\"n1\":0,\"lat\":%.7f,\"lon\":%.7f,\"timestamp\":%.3f}",
                      i ? "," : "", t, alt - 0.6 * i, 95 + (i % 50) * 0.1, 80 + (i % 30) * 0.05, -500.0 - (i % 40),
                      (i % 20) * 0.1, 1.5 + (i % 10) * 0.05, 40 - i * 0.0005, 2300 + (i % 9) * 1.0, lat + 0.00003 * i,
                      lon + 0.00008 * i, 1765792800.0 + t);
        out += point;
    }
    return out + "]";
}

void fill(CloudStore& store) {
    std::cout << "Filling: " << participant_count << " participants, " << 2 * participant_count
              << " recordings of " << points_per_recording << " points..." << std::endl;
    auto start = Clock::now();
    // Both recording bodies are built once and shared by every participant, so filling spends its
    // time storing data rather than formatting it.
    const std::string lowi_points = points_json(47.2, 11.1, 6500);
    const std::string vqpr_points = points_json(27.3, 89.3, 9500);
    // The fixed seed gives the same A/B group split on every run.
    std::mt19937 random(7);
    for (int i = 0; i < participant_count; ++i) {
        std::string id = participant_id(i);
        std::string group = random() % 2 ? "A" : "B";
        store.create_participant(id, group, "fingerprint-" + id);
        store.give_consent(id);
        store.update_progress(id, 12);
        for (const auto& [airport, points] : {std::pair{"LOWI", &lowi_points}, std::pair{"VQPR", &vqpr_points}}) {
            RecordingRecord r;
            r.participant_id = id;
            r.airport = airport;
            r.ac_type = "C172";
            r.confidence = 4;
            // Group A gets VID at LOWI and PDF at VQPR, and group B gets the opposite, so each
            // participant sees both briefing types.
            r.briefing_type = (group == "A") == (std::string(airport) == "LOWI") ? "VID" : "PDF";
            r.body = "{\"participant_id\":\"" + id + "\",\"airport\":\"" + airport +
                     "\",\"ac_type\":\"C172\",\"confidence\":4,\"briefing_type\":\"" + r.briefing_type +
                     "\",\"flight_data\":{\"points\":" + *points + "}}";
            store.save_recording(r);
        }
        // Participants 99, 199, and so on up to 999 are marked complete, which makes 10 completed
        // participants out of 1,000.
        if (i % 100 == 99) store.complete(id, {std::nullopt, false, false});
        if ((i + 1) % 100 == 0) std::cout << "  " << (i + 1) << " participants" << std::endl;
    }
    // The 120 added bytes are a rough size for the JSON that wraps the points.
    std::printf("Filled in %.1f s (one recording body: %zu bytes)\n", ms_since(start) / 1000,
                lowi_points.size() + 120);
}

struct Figures {
    double median, p95, max;
    size_t bytes;
};

// Any failed or non-200 response ends the whole process, so printed figures only ever come from
// successful requests; the byte count is the body size of the last response.
Figures time_get(httplib::Client& client, const std::string& path, const httplib::Headers& headers, int runs) {
    std::vector<double> times;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto res = client.Get(path.c_str(), headers);
        double elapsed = ms_since(start);
        if (!res || res->status != 200) {
            std::cerr << "[ERROR] GET " << path << " failed: "
                      << (res ? std::to_string(res->status) : httplib::to_string(res.error())) << std::endl;
            std::exit(1);
        }
        bytes = res->body.size();
        times.push_back(elapsed);
    }
    std::sort(times.begin(), times.end());
    // After sorting, with 20 runs the median is element 10 and the p95 index is min(19, 19) = 19,
    // the same as the maximum; with one run all three figures are that run.
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)], times.back(), bytes};
}

void print(const char* name, const Figures& f, double target) {
    // Only the median decides whether a target counts as met.
    std::printf("%-34s median %7.1f ms  p95 %7.1f ms  max %7.1f ms  (%zu bytes)  target %.0f ms: %s\n", name,
                f.median, f.p95, f.max, f.bytes, target, f.median < target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    fs::path data;
    bool temporary = true;
    int runs = 20;
    // Arguments are read in pairs, so a final option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--data") {
            data = argv[i + 1];
            temporary = false;
        } else if (arg == "--runs") {
            // A value that is not a number gives 0 from atoi and is raised to one run.
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::cerr << "usage: velkor-console-bench [--data DIR] [--runs N]" << std::endl;
            return 2;
        }
    }
    // A random suffix keeps two runs at once from sharing a temporary folder.
    if (temporary) data = fs::temp_directory_path() / ("velkor-console-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(data);

    try {
        CloudStore store(data);
        // Participants are filled in index order, so finding the last one shows that an earlier
        // run filled the whole database.
        if (store.find(participant_id(participant_count - 1)))
            std::cout << "Reusing the filled database in " << data.string() << std::endl;
        else
            fill(store);

        ResearcherConsole console(store, {.password = PasswordVerifier::from_password(password),
                                          .data_dir = data,
                                          .log = [](const std::string&) {}});
        CloudService service(store, {.api_key = std::string(64, 'b'),
                                     .media_dir = data / "media",
                                     .log = [](const std::string&) {},
                                     .add_routes = [&console](httplib::Server& s) { console.add_routes(s); }});
        // Binding to port 0 lets the system choose a free port; the chosen port is returned and
        // passed to the client.
        int port = service.bind("127.0.0.1", 0);
        std::thread server([&service] { service.run(); });

        httplib::Client client("127.0.0.1", port);
        // The long read timeout lets the first overview, which reads every recording, finish
        // without timing out.
        client.set_read_timeout(600);
        std::string origin = "http://127.0.0.1:" + std::to_string(port);
        // The Origin header matches the server's own address, and a successful sign-in answers
        // with a 303 redirect and a session cookie.
        auto signed_in = client.Post("/researcher/sign-in", {{"Origin", origin}}, "password=" + password,
                                     "application/x-www-form-urlencoded");
        if (!signed_in || signed_in->status != 303) {
            std::cerr << "[ERROR] sign-in failed" << std::endl;
            // The server has to be stopped before the join, or the join would wait on a run loop
            // that never returns.
            service.stop();
            server.join();
            return 1;
        }
        std::string cookie = signed_in->get_header_value("Set-Cookie");
        // Only the cookie's name=value part, up to the first ';', is sent back; the headers
        // imitate a browser's same-origin request.
        httplib::Headers headers = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                    {"Accept-Encoding", "gzip, deflate"},
                                    {"Sec-Fetch-Site", "same-origin"}};

        // The first overview reads each recording once for its point count
        // and duration; later ones use what it kept.
        auto first = time_get(client, "/researcher/api/overview", headers, 1);
        std::printf("%-34s %7.1f ms (reads recordings not seen before)\n", "First overview after filling", first.median);

        // Participant 500 is in the middle of the filled range.
        std::string id = participant_id(participant_count / 2);
        print("Overview page (HTML)", time_get(client, "/researcher/", headers, runs), 200);
        print("Overview data (1,000 participants)", time_get(client, "/researcher/api/overview", headers, runs), 200);
        print("Participant page (HTML)", time_get(client, "/researcher/participant/" + id, headers, runs), 300);
        print("Participant data (2 x 9,000 points)", time_get(client, "/researcher/api/participants/" + id, headers, runs), 300);

        service.stop();
        server.join();
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << std::endl;
        return 1;
    }
    if (temporary) fs::remove_all(data);
    return 0;
}

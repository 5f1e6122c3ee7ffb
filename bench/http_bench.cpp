// Measures the study application's local HTTP server: requests per second and
// the p50/p99 latency of GET /api/session-data, one request after another over
// a fresh connection each (the server closes every connection).
//
//   velkor-http-bench [--port 7379] [--requests 2000] [--warmup 100]

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Defaults used when a flag is absent. Each flag that parse recognises replaces one of them.
struct Options {
    int port = 7379;
    int requests = 2000;
    int warmup = 100;
};

// Reads the arguments as name/value pairs, starting after the program name. An unknown name skips
// its value. A last name with no value is ignored because the loop needs i + 1 < argc. atoi turns
// a non-numeric value into 0.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--port") options.port = value;
        else if (name == "--requests") options.requests = value;
        else if (name == "--warmup") options.warmup = value;
    }
    return options;
}

// Nearest-rank percentile on an already sorted list: rounds p times the last index to the nearest
// whole index. Example: 2000 samples and p 0.99 give 0.99 × 1999 + 0.5 = 1979.51, so index 1979.
// An empty list gives 0, so the report still prints when every request failed.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    // The min keeps a p above 1 from indexing past the end.
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    httplib::Client client("localhost", options.port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(15, 0);

    // The session exists once the study page has been asked for.
    auto root = client.Get("/");
    // The first GET also checks that a server is listening. Without it, every timed request would
    // only show up as a failure.
    if (!root) {
        std::fprintf(stderr, "No study application answers on port %d (%s): start it first.\n", options.port,
                     httplib::to_string(root.error()).c_str());
        return 1;
    }
    // Warmup replies are neither checked nor timed.
    for (int i = 0; i < options.warmup; ++i) client.Get("/api/session-data");

    std::vector<double> latencies_ms;
    latencies_ms.reserve(static_cast<size_t>(options.requests));
    int failures = 0;
    // The elapsed time covers failed requests too, but the requests/s figure divides only the
    // successful count by it.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < options.requests; ++i) {
        const auto before = std::chrono::steady_clock::now();
        auto res = client.Get("/api/session-data");
        const auto after = std::chrono::steady_clock::now();
        // A transport error or any status other than 200 is counted but leaves no latency sample,
        // so the percentiles describe successes only.
        if (!res || res->status != 200) {
            ++failures;
            continue;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(after - before).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(latencies_ms.begin(), latencies_ms.end());

    std::printf("GET /api/session-data on port %d: %d requests, %d failed\n", options.port, options.requests,
                failures);
    std::printf("requests/s: %.0f\n", static_cast<double>(latencies_ms.size()) / seconds);
    std::printf("latency p50: %.3f ms\n", percentile(latencies_ms, 0.50));
    std::printf("latency p99: %.3f ms\n", percentile(latencies_ms, 0.99));
    std::printf("latency max: %.3f ms\n", latencies_ms.empty() ? 0.0 : latencies_ms.back());
    // Exit status 1 when any timed request failed.
    return failures == 0 ? 0 : 1;
}

// Times the generation of the study document and prints its size. With
// --write <file>, also writes one document (starting on page 1) for the
// first-paint measurement in first_paint.mjs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "page_document.h"

namespace {

// Builds a JSON array of ten slide paths numbered 01 to 10, with commas before all but the first.
// Example: "lowi" gives ["/static/briefings/lowi-01.jpg", …, "/static/briefings/lowi-10.jpg"].
std::string slide_list(const std::string& prefix) {
    std::string json = "[";
    for (int n = 1; n <= 10; ++n) {
        // snprintf truncates an entry that would not fit in 64 bytes instead of writing past the
        // buffer.
        char name[64];
        std::snprintf(name, sizeof(name), "%s\"/static/briefings/%s-%02d.jpg\"", n == 1 ? "" : ", ", prefix.c_str(), n);
        json += name;
    }
    return json + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string lowi = slide_list("lowi");
    const std::string paro = slide_list("paro");
    // Every call passes the same arguments except the page number.
    auto generate = [&](int page) {
        return velkor::generate_multipage_html("BNCH", "A", page, false, "VIDEO", "PDF", lowi, paro,
                                               "https://cloud.example.org/static/videos/vid01.mov",
                                               "https://cloud.example.org/static/videos/vid02.mov");
    };

    constexpr int kRuns = 2000;
    std::vector<double> micros;
    micros.reserve(kRuns);
    std::size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Cycles through pages 1 to 7. bytes keeps the size of the last run only, which is page
        // 1999 % 7 + 1 = 5.
        const std::string html = generate(1 + i % 7);
        const auto end = std::chrono::steady_clock::now();
        bytes = html.size();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // With kRuns 2000, the median is sorted index 1000 and p95 is sorted index 1900.
    std::printf("document generation: %d runs, median %.1f us, p95 %.1f us, max %.1f us\n", kRuns,
                micros[kRuns / 2], micros[kRuns * 95 / 100], micros.back());
    std::printf("document size: %zu bytes (%.1f KB)\n", bytes, static_cast<double>(bytes) / 1024.0);

    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::ofstream(argv[2], std::ios::binary) << generate(1);
    }
    return 0;
}

// The data-quality summary of a recording, on small tables of points.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recording_quality.h"

using nlohmann::json;
using velkor::cloud::summarize_quality;

namespace {

// Every field defaults to a plausible value, and timestamp follows t. Consecutive points therefore
// differ only in time and in any altitude or position passed in. The frozen-stretch cases show
// that time fields alone do not end a stretch.
json point(double t, double altitude = 3000, double lat = 47.26, double lon = 11.35) {
    return {{"elapsed_time", t}, {"aircraft", "C172"}, {"altitude", altitude}, {"speed", 90}, {"heading", 80},
            {"vs", -500}, {"bank", 0}, {"pitch", 1}, {"fuel", 40}, {"rpm", 2300}, {"n1", 0},
            {"lat", lat}, {"lon", lon}, {"timestamp", 1.7e9 + t}};
}

// Points at the given times; each sample differs from the one before unless
// its altitude is repeated on purpose.
json track(std::initializer_list<std::pair<double, double>> times_and_altitudes) {
    json points = json::array();
    for (auto [t, alt] : times_and_altitudes) points.push_back(point(t, alt));
    return points;
}

}  // namespace

// Worked cases: "one gap" (times 0,1,2,7,8) has duration 8, mean interval 8/4 = 2 and a longest
// gap of 5 starting at t=2. "clock went back" (0,2,1,3) has duration 3 - 0 = 3, mean 3/3 = 1 and
// one reversal (2 to 1). Its two 2-second gaps start at t=0 and t=1, and the earliest is reported.
// A JSON object yields the same zeros as an empty array.
TEST(RecordingQuality, MeasuresTimingAndGaps) {
    struct Case {
        const char* name;
        json points;
        size_t count;
        double duration, mean, longest_gap, gap_at;
        size_t reversals;
    } cases[] = {
        {"no points", json::array(), 0, 0, 0, 0, 0, 0},
        {"one point", track({{5, 100}}), 1, 0, 0, 0, 0, 0},
        {"regular", track({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}), 5, 4, 1, 1, 0, 0},
        {"one gap", track({{0, 1}, {1, 2}, {2, 3}, {7, 4}, {8, 5}}), 5, 8, 2, 5, 2, 0},
        {"clock went back", track({{0, 1}, {2, 2}, {1, 3}, {3, 4}}), 4, 3, 1, 2, 0, 1},
        {"not an array", json::object(), 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto q = summarize_quality(c.points);
        EXPECT_EQ(q.points, c.count) << c.name;
        EXPECT_DOUBLE_EQ(q.duration_s, c.duration) << c.name;
        EXPECT_DOUBLE_EQ(q.mean_interval_s, c.mean) << c.name;
        EXPECT_DOUBLE_EQ(q.longest_gap_s, c.longest_gap) << c.name;
        EXPECT_DOUBLE_EQ(q.longest_gap_at_s, c.gap_at) << c.name;
        EXPECT_EQ(q.time_reversals, c.reversals) << c.name;
    }
}

// "two stretches": altitude 1 repeats from t=0 to t=1 (1 s), and altitude 3 repeats from t=3 to
// t=6 (3 s). That gives a total of 4 and a longest of 3. "frozen to the end" shows that a stretch
// still open at the last point is counted.
TEST(RecordingQuality, FindsFrozenStretches) {
    struct Case {
        const char* name;
        json points;
        size_t stretches;
        double total, longest;
    } cases[] = {
        {"all different", track({{0, 1}, {1, 2}, {2, 3}}), 0, 0, 0},
        // Samples 2..4 repeat the same values: frozen from t=2 to t=4.
        {"one stretch", track({{0, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 4}}), 1, 2, 2},
        {"two stretches", track({{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}), 2, 4, 3},
        {"frozen to the end", track({{0, 1}, {1, 2}, {2, 2}}), 1, 1, 1},
        {"frozen throughout", track({{0, 7}, {1, 7}, {2, 7}, {3, 7}}), 1, 3, 3},
    };
    for (const auto& c : cases) {
        auto q = summarize_quality(c.points);
        EXPECT_EQ(q.frozen_stretches, c.stretches) << c.name;
        EXPECT_DOUBLE_EQ(q.frozen_total_s, c.total) << c.name;
        EXPECT_DOUBLE_EQ(q.longest_frozen_s, c.longest) << c.name;
    }

    // Any changed member ends a stretch, not only the plotted ones.
    json points = track({{0, 5}, {1, 5}, {2, 5}});
    // Only the middle point's fuel changes, so no two neighbouring samples match and no stretch
    // forms.
    points[1]["fuel"] = 39.9;
    EXPECT_EQ(summarize_quality(points).frozen_stretches, 0u);
}

// Each faulty point has exactly one bad field: altitude out of range, latitude 95, lon missing,
// speed as text. The count of 4 is per point, a missing or non-numeric value counts against its
// field, and fields with no fault are absent from the map.
TEST(RecordingQuality, CountsPointsOutsidePlausibleRanges) {
    json points = json::array({point(0), point(1, 99999), point(2, 3000, 95, 11), point(3)});
    points[3].erase("lon");
    points.push_back(point(4));
    points[4]["speed"] = "fast";
    auto q = summarize_quality(points);
    EXPECT_EQ(q.implausible_points, 4u);
    EXPECT_EQ(q.implausible_by_field.at("altitude"), 1u);
    EXPECT_EQ(q.implausible_by_field.at("lat"), 1u);
    EXPECT_EQ(q.implausible_by_field.at("lon"), 1u);
    EXPECT_EQ(q.implausible_by_field.at("speed"), 1u);
    EXPECT_FALSE(q.implausible_by_field.count("vs"));
}

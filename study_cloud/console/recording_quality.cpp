/*
 * Scans a recording's point array once and fills a QualitySummary. Each point is checked against
 * the plausible_ranges table, and its elapsed_time feeds the duration, gap and reversal figures.
 * Consecutive points that match apart from their clocks are grouped into frozen runs, which
 * close_run measures when each run ends. to_json turns the summary into a JSON object.
 */
#include "recording_quality.h"

#include <cmath>

namespace velkor::cloud {

using nlohmann::json;

// Generous bounds: a value outside them is a recording fault, not flying.
const PlausibleRange plausible_ranges[] = {
    {"altitude", -1500, 60000},   // feet
    {"speed", 0, 700},            // knots indicated
    {"vs", -20000, 20000},        // feet per minute
    {"heading", 0, 360},
    {"bank", -180, 180},
    {"pitch", -90, 90},
    {"lat", -90, 90},
    {"lon", -180, 180},
};
const std::size_t plausible_range_count = std::size(plausible_ranges);

namespace {

// Reads one numeric member. A non-object point, a missing or non-numeric member, NaN and infinity
// all give no value, so callers treat them alike.
std::optional<double> number(const json& point, const char* member) {
    if (!point.is_object()) return std::nullopt;
    auto it = point.find(member);
    if (it == point.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Two samples are the same when every member other than the two clocks
// matches: the simulator sent nothing new.
bool same_sample(const json& a, const json& b) {
    // Equal sizes plus every key of a being found in b means both hold the same keys. A point that
    // gains or loses a member therefore breaks the run.
    if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (it.key() == "elapsed_time" || it.key() == "timestamp") continue;
        auto other = b.find(it.key());
        if (other == b.end() || *other != it.value()) return false;
    }
    return true;
}

}  // namespace

QualitySummary summarize_quality(const json& points) {
    QualitySummary s;
    if (!points.is_array()) return s;
    s.points = points.size();

    std::optional<double> first_time, previous_time;
    double last_time = 0;
    std::size_t run = 1;          // length of the current run of identical samples
    double run_start = 0;
    // Example: identical points at elapsed_time 0, 1 and 2, then a changed one at 3, give a run of
    // 3 starting at 0. That run is closed with end time 2: one stretch of 2 s.
    auto close_run = [&](double end_time) {
        if (run >= 2) {
            double length = end_time - run_start;
            ++s.frozen_stretches;
            s.frozen_total_s += length;
            if (length > s.longest_frozen_s) s.longest_frozen_s = length;
        }
    };

    for (std::size_t i = 0; i < points.size(); ++i) {
        const json& point = points[i];
        bool implausible = false;
        for (const auto& range : plausible_ranges) {
            auto value = number(point, range.member);
            // Every range is tested on every point. A point lacking both lat and lon counts once
            // under each member, but only once in implausible_points.
            if (!value || *value < range.low || *value > range.high) {
                ++s.implausible_by_field[range.member];
                implausible = true;
            }
        }
        if (implausible) ++s.implausible_points;

        auto time = number(point, "elapsed_time");
        if (time) {
            if (!first_time) first_time = time;
            if (previous_time) {
                double step = *time - *previous_time;
                if (step < 0) ++s.time_reversals;
                // longest_gap_s starts at 0, so a backwards step counts as a reversal but never
                // becomes the longest gap. Points without a clock are skipped, so the step spans
                // them.
                if (step > s.longest_gap_s) {
                    s.longest_gap_s = step;
                    s.longest_gap_at_s = *previous_time;
                }
            }
            previous_time = time;
            last_time = *time;
        }

        if (i > 0 && same_sample(points[i - 1], point)) {
            ++run;
        } else {
            // The run is measured up to the clock of its last point. When that point has no clock,
            // the end falls back to run_start, giving a length of 0.
            if (i > 0) close_run(number(points[i - 1], "elapsed_time").value_or(run_start));
            run = 1;
            run_start = time.value_or(0);
        }
    }
    if (!points.empty()) close_run(number(points.back(), "elapsed_time").value_or(run_start));

    if (first_time) s.duration_s = last_time - *first_time;
    // Points without a clock still count in the divisor. Example: 11 points spanning 10 s give 1
    // s.
    if (s.points >= 2) s.mean_interval_s = s.duration_s / static_cast<double>(s.points - 1);
    return s;
}

json to_json(const QualitySummary& s) {
    json by_field = json::object();
    // std::map iterates in key order, so members appear alphabetically. Members never out of range
    // are absent.
    for (const auto& [field, count] : s.implausible_by_field) by_field[field] = count;
    return {{"points", s.points},
            {"duration_s", s.duration_s},
            {"mean_interval_s", s.mean_interval_s},
            {"longest_gap_s", s.longest_gap_s},
            {"longest_gap_at_s", s.longest_gap_at_s},
            {"time_reversals", s.time_reversals},
            {"frozen_stretches", s.frozen_stretches},
            {"frozen_total_s", s.frozen_total_s},
            {"longest_frozen_s", s.longest_frozen_s},
            {"implausible_points", s.implausible_points},
            {"implausible_by_field", by_field}};
}

}  // namespace velkor::cloud

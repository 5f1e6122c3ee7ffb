#pragma once
// Data-quality summary of one recorded approach: how many points, over how
// long, how regular the sampling was, where the simulator stood still
// (paused or frozen: identical consecutive samples) and which points hold
// values no aircraft in this study can have.

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace velkor::cloud {

struct QualitySummary {
    std::size_t points = 0;
    double duration_s = 0;            // last elapsed_time minus the first
    double mean_interval_s = 0;       // duration over (points - 1)
    double longest_gap_s = 0;         // largest step between consecutive samples
    double longest_gap_at_s = 0;      // elapsed_time where that gap begins
    std::size_t time_reversals = 0;   // steps where elapsed_time went backwards
    std::size_t frozen_stretches = 0; // runs of at least two identical samples
    double frozen_total_s = 0;        // time covered by those runs
    double longest_frozen_s = 0;
    std::size_t implausible_points = 0;                  // points with any value out of range
    std::map<std::string, std::size_t> implausible_by_field;
};

// Plausible range of each checked member; a missing or non-numeric value
// counts as out of range.
struct PlausibleRange {
    const char* member;
    double low;
    double high;
};
extern const PlausibleRange plausible_ranges[];
extern const std::size_t plausible_range_count;

// points: the recording's flight_data.points (anything else gives an empty summary).
QualitySummary summarize_quality(const nlohmann::json& points);

nlohmann::json to_json(const QualitySummary& summary);

}  // namespace velkor::cloud

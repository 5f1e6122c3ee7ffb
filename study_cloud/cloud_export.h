#pragma once
// The researcher's export: participants.csv (one row per participant, every
// stored field), recordings.csv (one row per recording), and per recording
// a CSV with one row per point plus its JSON exactly as it was received.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud_store.h"

namespace velkor::cloud {

struct ExportSummary {
    std::size_t participants = 0;
    std::size_t recordings = 0;
};

// Columns of a recording's CSV, in this order; members a point carries
// beyond these follow them in alphabetical order.
extern const std::vector<std::string> point_columns;
extern const std::vector<std::string> participant_columns;

// Writes into out_dir (created if needed). Throws std::runtime_error when a
// file cannot be written.
ExportSummary export_study(CloudStore& store, const std::filesystem::path& out_dir);

// One CSV field, quoted when it holds a comma, quote or line break; a text a
// spreadsheet would run as a formula (=, +, -, @, tab, CR first) starts with '.
std::string csv_field(const std::string& value);

}  // namespace velkor::cloud

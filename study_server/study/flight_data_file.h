#pragma once
// Reading the bridge's flight-data file (current_flight_data.json) for the
// simulator-status endpoint. The bridge replaces the file whole (a rename
// over it); should it ever have to rewrite it in place, a file caught
// half-written is simply "not connected" for that one call.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace velkor {

using ordered_json = nlohmann::ordered_json;

// The reply of /api/sim-status: `connected`, and when connected the twelve
// mapped values. Writes the "[SIMCONNECT]" line of the call.
ordered_json read_sim_status(const std::filesystem::path& data_file);

}  // namespace velkor

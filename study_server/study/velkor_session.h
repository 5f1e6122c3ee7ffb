#pragma once
// The one participant session of a run: identity, group, progress,
// questionnaire answers, timers, aircraft types, confidence ratings and the
// points recorded in each approach. Lives in memory on the server thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study_server/platform/machine_identity.h"
#include "study_server/platform/study_clock.h"

namespace velkor {

using ordered_json = nlohmann::ordered_json;

class VelkorSession {
public:
    // An absent or empty identifier, group or fingerprint is generated; the
    // page is taken as given, also when it is absent.
    explicit VelkorSession(std::optional<std::string> participant_id = std::nullopt,
                           std::optional<std::string> group = std::nullopt,
                           std::optional<std::string> device_fingerprint = std::nullopt,
                           std::optional<int> current_page = 1);

    // Four capital letters, each drawn independently.
    static std::string _generate_participant_id();

    std::string get_active_group() const;
    // "video" or "pdf" from the active group; any approach other than 1 counts as 2.
    std::string get_briefing_type(int approach) const;
    // Stamps `elapsed_time` (seconds since the recording start, as of `now`)
    // and appends the point to approach 1 or 2, only while a recording is
    // active. Returns false when the point was dropped.
    bool add_flight_data(ordered_json point, int approach, double now = wall_clock_now());
    std::vector<ordered_json>* flight_data(int approach);
    ordered_json export_session_data() const;

    std::string participant_id;
    std::string group;
    std::string device_fingerprint;
    std::optional<double> consent_timestamp;
    std::optional<int> current_page;
    bool is_test = false;
    std::optional<std::string> group_override;
    std::optional<std::string> pilot_certificate;
    std::optional<long long> irl_hours;
    std::optional<long long> msfs_years;
    std::optional<double> briefing_timer_approach_1;
    std::optional<double> briefing_timer_approach_2;
    int current_approach = 1;
    std::optional<double> recording_start_time;
    std::optional<std::string> aircraft_type_approach_1;
    std::optional<std::string> aircraft_type_approach_2;
    std::optional<ordered_json> confidence_approach_1;  // as the page sent it
    std::optional<ordered_json> confidence_approach_2;
    std::vector<ordered_json> flight_data_approach_1;
    std::vector<ordered_json> flight_data_approach_2;
};

// 16 lowercase hexadecimal characters identifying this computer: SHA-256 of
// "<adapter address>-<host name>-<processor>". When the facts cannot be read,
// logs "[ERROR] Could not generate device fingerprint: ..." and returns a
// random value instead (the computer is then not recognised next time).
std::string get_device_fingerprint(const std::function<MachineIdentity()>& read_identity = read_machine_identity);

// The fingerprint of the given facts (no fallback).
std::string fingerprint_of(const MachineIdentity& identity);

// Lowercase hexadecimal SHA-256 of the bytes of `text`.
std::string sha256_hex(const std::string& text);

}  // namespace velkor

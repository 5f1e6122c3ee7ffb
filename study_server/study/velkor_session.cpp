/*
 * Creates participant sessions and answers questions about them: which group is active, which
 * briefing each approach gets, and where flight points are stored. It also builds a device
 * fingerprint from the machine's identity. Constructor inputs that are missing or empty are filled
 * from random values or from that fingerprint. One process-wide Mersenne Twister engine, seeded
 * once from std::random_device, supplies the group, the participant id and the fallback UUID
 * bytes.
 */
#include "study_server/study/velkor_session.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "study_server/app/app_log.h"
#include "study_server/platform/crypto.h"

namespace velkor {

namespace {

// The engine is seeded on first use, and the function-local static is built only once even when
// several threads call this first.
std::mt19937& random_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

std::string given_or(const std::optional<std::string>& given, std::string (*make)()) {
    // An empty string counts as not given, so "" is replaced by a generated value too.
    return given && !given->empty() ? *given : make();
}

std::string random_group() {
    // Each group has an even chance.
    return std::uniform_int_distribution<int>(0, 1)(random_engine()) == 0 ? "A" : "B";
}

std::string random_uuid4() {
    std::array<unsigned char, 16> bytes{};
    // If the platform's secure source fails, the bytes come from the shared engine instead.
    if (!platform::secure_random_bytes(bytes.data(), bytes.size())) {
        for (auto& b : bytes) b = static_cast<unsigned char>(random_engine()());
    }
    // This sets the version nibble to 4 and the top two bits of byte 8 to 10, as a version-4 UUID
    // requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace

VelkorSession::VelkorSession(std::optional<std::string> participant_id_in, std::optional<std::string> group_in,
                             std::optional<std::string> fingerprint_in, std::optional<int> current_page_in)
    : participant_id(given_or(participant_id_in, &VelkorSession::_generate_participant_id)),
      group(given_or(group_in, &random_group)),
      device_fingerprint(fingerprint_in && !fingerprint_in->empty() ? *fingerprint_in : get_device_fingerprint()),
      current_page(current_page_in) {}

std::string VelkorSession::_generate_participant_id() {
    std::uniform_int_distribution<int> letter(0, 25);
    std::string id;
    // The id is four uppercase letters, giving 26^4 = 456,976 possible ids.
    for (int i = 0; i < 4; ++i) id += static_cast<char>('A' + letter(random_engine()));
    return id;
}

std::string VelkorSession::get_active_group() const {
    return group_override && !group_override->empty() ? *group_override : group;
}

std::string VelkorSession::get_briefing_type(int approach) const {
    // Group A gets video for approach 1 and pdf otherwise, and group B gets the reverse, so each
    // group sees both kinds.
    const bool group_a = get_active_group() == "A";
    if (approach == 1) return group_a ? "video" : "pdf";
    return group_a ? "pdf" : "video";
}

std::vector<ordered_json>* VelkorSession::flight_data(int approach) {
    if (approach == 1) return &flight_data_approach_1;
    if (approach == 2) return &flight_data_approach_2;
    // Any approach other than 1 or 2 has no list.
    return nullptr;
}

bool VelkorSession::add_flight_data(ordered_json point, int approach, double now) {
    // Points are refused until recording_start_time is set, and for an approach with no list;
    // false tells the caller that nothing was stored.
    if (!recording_start_time) return false;
    auto* list = flight_data(approach);
    if (list == nullptr) return false;
    // The time is measured from the start: started at 100.0 and added at 103.5 gives elapsed_time
    // 3.5, which overwrites any elapsed_time the point already had.
    point["elapsed_time"] = now - *recording_start_time;
    list->push_back(std::move(point));
    return true;
}

ordered_json VelkorSession::export_session_data() const {
    ordered_json out = ordered_json::object();
    out["participant_id"] = participant_id;
    out["group"] = group;
    // This is null when no page is known.
    out["current_page"] = current_page ? ordered_json(*current_page) : ordered_json(nullptr);
    out["current_approach"] = current_approach;
    out["briefing_type_1"] = get_briefing_type(1);
    out["briefing_type_2"] = get_briefing_type(2);
    out["is_test"] = is_test;
    return out;
}

std::string sha256_hex(const std::string& text) { return platform::sha256_hex(text); }

std::string fingerprint_of(const MachineIdentity& identity) {
    const std::string joined =
        std::to_string(identity.adapter_address) + "-" + identity.host_name + "-" + identity.processor;
    // The fingerprint is the first 16 hex characters (64 bits) of the SHA-256 of address, host and
    // processor joined with "-".
    return sha256_hex(joined).substr(0, 16);
}

std::string get_device_fingerprint(const std::function<MachineIdentity()>& read_identity) {
    try {
        return fingerprint_of(read_identity());
    } catch (const std::exception& e) {
        log_message(std::string("[ERROR] Could not generate device fingerprint: ") + e.what());
        // On failure, the same 16-character cut of the hash of a fresh random UUID is returned, so
        // it differs on every failing call.
        return sha256_hex(random_uuid4()).substr(0, 16);
    }
}

}  // namespace velkor

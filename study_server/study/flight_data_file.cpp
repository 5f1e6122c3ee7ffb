/*
 * Builds the simulator-status reply from the bridge's JSON file. It reads the file with a size
 * cap, parses it, and re-encodes the whole text as Latin-1 when it is not UTF-8. It then copies
 * the aircraft title and eleven mapped values and reports connected only when fuel is above zero.
 * A missing file, a read or parse error, or a non-number value is logged and gives a reply holding
 * just connected false.
 */
#include "study_server/study/flight_data_file.h"

#include "common/bounded_json.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "study_server/app/app_log.h"
#include "study_server/app/log_values.h"
#include "study_server/platform/shared_file.h"

namespace velkor {

namespace {

// One sample is well under a kilobyte; anything far larger is not the
// bridge's file.
constexpr std::size_t kLargestDataFile = 1 << 20;

// Pairs a reply member with the bridge key it is copied from.
struct Mapping {
    const char* member;
    const char* key;
};

// Reply member <- key in the bridge's file; a missing key reads as 0.
constexpr Mapping kMapping[] = {
    {"altitude", "altitude"},         {"fuel", "fuel_quantity"},      {"speed", "airspeed_indicated"},
    {"heading", "heading_magnetic"},  {"vs", "vertical_speed"},       {"bank", "bank_angle"},
    {"pitch", "pitch_angle"},         {"n1", "n1_percent"},           {"rpm", "engine_rpm"},
    {"lat", "latitude"},              {"lon", "longitude"},
};

// The bridge writes the aircraft title byte for byte; a title in a legacy
// single-byte code page is not UTF-8 and is read as Latin-1 instead of
// failing every call.
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
        // and 11110xxx gives 4. A stray continuation byte or a byte of 0xF8 and above gives 0 and
        // fails the text.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    // Each byte at 0x80 and above becomes two bytes, so the output grows by one per such byte; for
    // example 0xE9 gives 0xC3 0xA9.
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

double number_of(const ordered_json& values, const char* member) {
    // at() would throw on an absent member, but every mapped member is set just before, so in
    // practice only a value that is not a number fails here.
    const auto& value = values.at(member);
    if (!value.is_number()) throw std::runtime_error(std::string("'") + member + "' is not a number");
    return value.get<double>();
}

}  // namespace

ordered_json read_sim_status(const std::filesystem::path& data_file) {
    ordered_json reply = ordered_json::object();
    std::error_code ec;
    // An error from exists (ec set) counts as an absent file and goes straight to the disconnected
    // reply.
    if (std::filesystem::exists(data_file, ec)) {
        try {
            const std::string text = read_shared_file(data_file, kLargestDataFile);
            std::string error;
            // The check covers the whole file, so one invalid byte anywhere makes the entire text
            // be read as Latin-1, not just the title.
            const ordered_json data = velkor::parse_outside_json<ordered_json>(is_utf8(text) ? text : latin1_to_utf8(text), &error);
            if (data.is_discarded()) throw std::runtime_error("the flight data is not JSON: " + error);
            if (!data.is_object()) throw std::runtime_error("the flight data is not a JSON object");

            ordered_json values = ordered_json::object();
            values["aircraft"] = data.value("aircraft_title", ordered_json("Unknown"));
            for (const auto& [member, key] : kMapping) values[member] = data.value(key, ordered_json(0));
            // Reply order: aircraft, altitude, fuel, speed, heading, vs, bank, pitch, n1, rpm, lat, lon.
            const double fuel = number_of(values, "fuel");
            // Zero or negative fuel, including a missing fuel key that defaulted to 0, counts as
            // no data and falls through to the disconnected reply.
            if (fuel > 0) {
                const double speed = number_of(values, "speed");
                const double altitude = number_of(values, "altitude");
                reply["connected"] = true;
                // items() of an ordered_json keeps insertion order, so connected comes first,
                // followed by aircraft and the mapped members in table order.
                for (auto& [member, value] : values.items()) reply[member] = value;
                log_message("[SIMCONNECT] Connected - Aircraft: " + log_text(values["aircraft"]) +
                            ", Speed: " + fixed_decimals(speed, 1) + "kts, Alt: " + fixed_decimals(altitude, 0) +
                            "ft, Fuel: " + fixed_decimals(fuel, 1) + "gal");
                return reply;
            }
        } catch (const std::exception& e) {
            // A caught error falls through to the same disconnected reply as a missing file.
            log_message(std::string("[SIMCONNECT] Error reading flight data: ") + e.what());
        }
    }
    reply["connected"] = false;
    log_message("[SIMCONNECT] Disconnected - Bridge file not found or no data");
    return reply;
}

}  // namespace velkor

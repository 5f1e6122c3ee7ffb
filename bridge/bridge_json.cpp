/*
 * Builds the bridge's flight-data and status JSON by appending to a string in a fixed member
 * order. appendMember opens the object with "{" for the first member and a comma for every later
 * one, so each builder starts from an empty string and closes with "}". Numbers go through
 * std::to_chars, so the text does not depend on locale, and non-finite doubles become null.
 * Strings are escaped one byte at a time.
 */
#include "bridge_json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace bridge {

namespace {

// Relies on the string being empty exactly before the first member. Any earlier content would make
// it emit a comma instead of "{".
void appendMember(std::string& json, std::string_view key) {
    json += json.empty() ? '{' : ',';
    json += '"';
    json += key;
    json += "\":";
}

void appendBool(std::string& json, bool value) { json += value ? "true" : "false"; }

// 24 characters hold any 64-bit integer (at most 20 with the sign), so the to_chars error is never
// set.
void appendInteger(std::string& json, std::int64_t value) {
    std::array<char, 24> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    json.append(buffer.data(), end);
}

}  // namespace

void appendFixed(std::string& json, double value, int decimals) {
    if (!std::isfinite(value)) {
        json += "null";
        return;
    }
    // std::to_chars is locale-independent and gives the digits of "%.*f".
    // The largest double has 309 integer digits.
    std::array<char, 400> buffer{};
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    json.append(buffer.data(), end);
}

void appendString(std::string& json, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    json += '"';
    for (char c : text) {
        // The unsigned copy is used for the range test because char may be signed. In that case a
        // UTF-8 byte such as 0xC3 would be negative and wrongly pass the < 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\b': json += "\\b"; break;
            case '\f': json += "\\f"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (byte < 0x20) {
                    json += "\\u00";
                    json += kHex[byte >> 4];
                    json += kHex[byte & 0xF];
                } else {
                    json += c;
                }
        }
    }
    json += '"';
}

std::string flightDataJson(const simlink::FlightData& s, std::int64_t timestampMs) {
    std::string json;
    json.reserve(640);
    appendMember(json, "timestamp");
    appendInteger(json, timestampMs);

    // These fifteen values get two decimals, while latitude and longitude get eight. The array
    // order is the output order, for example {"timestamp":0,"altitude":2500.00,….
    const std::pair<std::string_view, double> twoDecimals[] = {
        {"altitude", s.altitude},
        {"indicated_altitude", s.indicated_altitude},
        {"altitude_above_ground", s.altitude_above_ground},
        {"airspeed_indicated", s.airspeed_indicated},
        {"airspeed_true", s.airspeed_true},
        {"gps_ground_speed", s.gps_ground_speed},
        {"heading_magnetic", s.heading_magnetic},
        {"heading_true", s.heading_true},
        {"vertical_speed", s.vertical_speed},
        {"elevator_position", s.elevator_position},
        {"aileron_position", s.aileron_position},
        {"rudder_position", s.rudder_position},
        {"throttle_position", s.throttle_position},
        {"fuel_quantity", s.fuel_quantity},
        {"engine_rpm", s.engine_rpm},
    };
    for (const auto& [key, value] : twoDecimals) {
        appendMember(json, key);
        appendFixed(json, value, 2);
    }

    const std::pair<std::string_view, bool> flags[] = {
        {"autopilot_master", s.autopilot_master},
        {"autopilot_heading", s.autopilot_heading},
        {"autopilot_altitude", s.autopilot_altitude},
        {"autopilot_speed", s.autopilot_speed},
        {"is_paused", s.is_paused},
    };
    for (const auto& [key, value] : flags) {
        appendMember(json, key);
        appendBool(json, value);
    }

    appendMember(json, "latitude");
    appendFixed(json, s.latitude, 8);
    appendMember(json, "longitude");
    appendFixed(json, s.longitude, 8);
    appendMember(json, "aircraft_title");
    appendString(json, s.aircraft_title);
    appendMember(json, "aircraft_type");
    appendString(json, s.aircraft_type);
    json += '}';
    return json;
}

// Example: statusJson(true, false, 42) gives
// {"connected":true,"test_active":false,"last_update":42}.
std::string statusJson(bool connected, bool testActive, std::int64_t lastUpdate) {
    std::string json;
    appendMember(json, "connected");
    appendBool(json, connected);
    appendMember(json, "test_active");
    appendBool(json, testActive);
    appendMember(json, "last_update");
    appendInteger(json, lastUpdate);
    json += '}';
    return json;
}

}  // namespace bridge

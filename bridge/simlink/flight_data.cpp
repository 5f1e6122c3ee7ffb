#include "flight_data.h"

#include <array>

namespace simlink {

namespace {

// Checked in this order: the first that occurs anywhere in the name wins.
struct TypePattern {
    std::string_view pattern;
    const char* code;
};
constexpr std::array<TypePattern, 6> kTypePatterns{{
    {"TBM", "TBM9"},
    {"TB90", "TB90"},
    {"A320", "A320"},
    {"737", "B737"},
    {"747", "B747"},
    {"172", "C172"},
}};

std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

}  // namespace

std::string detectAircraftType(std::string_view name) {
    if (name.empty()) return "ACFT";
    const std::string upper = asciiUpper(name);
    for (const auto& [pattern, code] : kTypePatterns) {
        if (upper.find(pattern) != std::string::npos) return code;
    }
    if (upper.size() < 4) return "ACFT";
    return upper.substr(0, 4);
}

AircraftLabel aircraftLabel(const std::string& aircraftName) {
    // "config" is what a path ending in the aircraft's config folder yields;
    // it names no aircraft.
    if (aircraftName.empty() || aircraftName == "config") return {"MSFS 2024 Aircraft", "Connected"};
    return {aircraftName, detectAircraftType(aircraftName)};
}

FlightData flightDataFromValues(const std::array<double, kFlightDatumCount>& values,
                                const std::string& aircraftName) {
    FlightData data;
    data.altitude = values[0];
    data.indicated_altitude = values[0];
    data.airspeed_indicated = values[1];
    data.airspeed_true = values[1];
    data.gps_ground_speed = values[2];
    data.heading_magnetic = values[3];
    data.heading_true = values[3];
    data.vertical_speed = values[4];
    data.fuel_quantity = values[5];
    // NaN compares unequal to 0, so it counts as paused.
    data.is_paused = values[6] != 0.0;
    data.latitude = values[7];
    data.longitude = values[8];
    AircraftLabel label = aircraftLabel(aircraftName);
    data.aircraft_title = std::move(label.title);
    data.aircraft_type = std::move(label.type);
    return data;
}

}  // namespace simlink

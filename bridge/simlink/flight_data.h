#pragma once
// One sample of the user aircraft's state, and the simulator data definition
// that feeds it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace simlink {

struct FlightData {
    double altitude = 0;               // feet
    double indicated_altitude = 0;     // feet
    double altitude_above_ground = 0;
    double airspeed_indicated = 0;     // knots
    double airspeed_true = 0;          // knots
    double gps_ground_speed = 0;       // knots
    double heading_magnetic = 0;       // degrees
    double heading_true = 0;           // degrees
    double vertical_speed = 0;         // feet per minute
    double elevator_position = 0;
    double aileron_position = 0;
    double rudder_position = 0;
    double throttle_position = 0;
    double fuel_quantity = 0;          // gallons
    double engine_rpm = 0;
    bool autopilot_master = false;
    bool autopilot_heading = false;
    bool autopilot_altitude = false;
    bool autopilot_speed = false;
    bool is_paused = false;
    double latitude = 0;               // degrees
    double longitude = 0;              // degrees
    std::string aircraft_title;
    std::string aircraft_type;
    std::int64_t timestamp = 0;        // monotonic clock, nanoseconds, arbitrary epoch
};

// Data definition 0: nine 64-bit floats, in this order, in every
// simulation-object data message for the flight-data request.
struct FlightDatum {
    const char* variable;
    const char* unit;
};

inline constexpr std::size_t kFlightDatumCount = 9;
inline constexpr std::array<FlightDatum, kFlightDatumCount> kFlightDatums{{
    {"PLANE ALTITUDE", "feet"},
    {"AIRSPEED INDICATED", "knots"},
    {"GPS GROUND SPEED", "knots"},
    {"PLANE HEADING DEGREES MAGNETIC", "degrees"},
    {"VERTICAL SPEED", "feet per minute"},
    {"FUEL TOTAL QUANTITY", "gallons"},
    {"SIM ON GROUND", "bool"},
    {"PLANE LATITUDE", "degrees"},
    {"PLANE LONGITUDE", "degrees"},
}};
inline constexpr std::size_t kFlightDataBytes = kFlightDatumCount * sizeof(double);

// Title and type code carried by every sample, derived from the loaded
// aircraft's name (empty until the simulator has named it).
struct AircraftLabel {
    std::string title;
    std::string type;
};
AircraftLabel aircraftLabel(const std::string& aircraftName);

// Type code for an aircraft name: a known family, else its first four
// upper-case characters, else "ACFT".
std::string detectAircraftType(std::string_view name);

// Builds a sample from the nine datum values (in definition order) and the
// current aircraft name. The timestamp is left at 0 for the caller to stamp.
FlightData flightDataFromValues(const std::array<double, kFlightDatumCount>& values,
                                const std::string& aircraftName);

}  // namespace simlink

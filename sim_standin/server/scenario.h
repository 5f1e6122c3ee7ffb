#pragma once
// A scenario is the flight the stand-in's aircraft flies: waypoints flown in
// order, a fuel load and a burn rate. Read from a JSON file such as
//   {"name": "...", "magnetic_variation_deg": 4.0, "fuel_burn_gph": 60,
//    "fuel_gallons": {"left_main": 140, "right_main": 140, "center": 0},
//    "waypoints": [{"name": "RTT", "latitude": 47.43, "longitude": 11.94,
//                   "altitude_ft": 9000, "airspeed_kt": 220}, ...]}

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

struct Waypoint {
    std::string name;
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double altitudeFt = 0;
    double airspeedKt = 0;  // indicated
};

struct Scenario {
    std::string name;
    double magneticVariationDeg = 0;  // east positive: magnetic = true - variation
    double fuelBurnGallonsPerHour = 0;
    double leftMainGallons = 0;
    double rightMainGallons = 0;
    double centerGallons = 0;
    std::vector<Waypoint> waypoints;  // at least two
};

// The message names the file and the offending field.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Scenario loadScenario(const std::filesystem::path& file);
Scenario parseScenario(const std::string& json, const std::string& source);

// Resolves --scenario: a path to a file, or the name of a shipped scenario
// ("lowi", "vqpr") looked up in `scenarioFolder`.
std::filesystem::path scenarioPath(const std::string& nameOrFile, const std::filesystem::path& scenarioFolder);

}  // namespace standin

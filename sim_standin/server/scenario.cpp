/*
 * Builds a Scenario from JSON text, checking each field and throwing ScenarioError with the
 * source, a field path and the accepted range. Fuel burn, the three fuel tanks and at least two
 * waypoints with latitude, longitude, altitude and airspeed are required; names and magnetic
 * variation are optional. loadScenario reads a file for it, and scenarioPath decides whether a
 * command-line word names a shipped scenario or a file.
 */
#include "scenario.h"

#include "geo.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace standin {
namespace {

using nlohmann::json;

class FieldReader {
public:
    explicit FieldReader(std::string source) : source_(std::move(source)) {}

    // Messages read like "FILE: waypoints[2].latitude: must be from -90 to 90, not 95".
    [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
        throw ScenarioError(source_ + ": " + field + ": " + problem);
    }

    // Bounds are inclusive. An absent optional key yields the fallback, but a present one is
    // checked like a required one.
    double number(const json& object, const std::string& key, const std::string& field, double low, double high,
                  bool required = true, double fallback = 0) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (!required) return fallback;
            fail(field, "missing (a number from " + format(low) + " to " + format(high) + ")");
        }
        // Strings and booleans are refused; dump shows the offending value as JSON.
        if (!it->is_number()) fail(field, "must be a number, not " + it->dump());
        const double value = it->get<double>();
        if (!std::isfinite(value) || value < low || value > high) {
            fail(field, "must be from " + format(low) + " to " + format(high) + ", not " + it->dump());
        }
        return value;
    }

private:
    static std::string format(double v) {
        std::ostringstream out;
        out << v;
        return out.str();
    }
    std::string source_;
};

}  // namespace

Scenario parseScenario(const std::string& text, const std::string& source) {
    const FieldReader reader(source);
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // fail never returns, so root is never used unparsed.
        reader.fail("(document)", std::string("not valid JSON: ") + e.what());
    }
    if (!root.is_object()) reader.fail("(document)", "must be a JSON object");

    Scenario scenario;
    if (const auto it = root.find("name"); it != root.end()) {
        if (!it->is_string()) reader.fail("name", "must be a string");
        scenario.name = it->get<std::string>();
    }
    scenario.magneticVariationDeg = reader.number(root, "magnetic_variation_deg", "magnetic_variation_deg", -180, 180,
                                                  false, 0);
    // No fallback is given, so fuel_burn_gph is required.
    scenario.fuelBurnGallonsPerHour = reader.number(root, "fuel_burn_gph", "fuel_burn_gph", 0, 100000);

    const auto fuel = root.find("fuel_gallons");
    if (fuel == root.end() || !fuel->is_object()) {
        reader.fail("fuel_gallons", "must be an object with left_main, right_main and center");
    }
    scenario.leftMainGallons = reader.number(*fuel, "left_main", "fuel_gallons.left_main", 0, 100000);
    scenario.rightMainGallons = reader.number(*fuel, "right_main", "fuel_gallons.right_main", 0, 100000);
    scenario.centerGallons = reader.number(*fuel, "center", "fuel_gallons.center", 0, 100000);

    const auto points = root.find("waypoints");
    if (points == root.end() || !points->is_array()) reader.fail("waypoints", "must be an array of waypoints");
    // Checked here as well as in FlightModel, so the error names the file and field.
    if (points->size() < 2) reader.fail("waypoints", "needs at least two waypoints");
    for (std::size_t i = 0; i < points->size(); ++i) {
        const json& item = (*points)[i];
        const std::string field = "waypoints[" + std::to_string(i) + "]";
        if (!item.is_object()) reader.fail(field, "must be an object");
        Waypoint point;
        if (const auto it = item.find("name"); it != item.end()) {
            if (!it->is_string()) reader.fail(field + ".name", "must be a string");
            point.name = it->get<std::string>();
        }
        point.latitude = reader.number(item, "latitude", field + ".latitude", -90, 90);
        point.longitude = reader.number(item, "longitude", field + ".longitude", -180, 180);
        point.altitudeFt = reader.number(item, "altitude_ft", field + ".altitude_ft", -1500, 60000);
        // A positive speed keeps every leg finite in time.
        point.airspeedKt = reader.number(item, "airspeed_kt", field + ".airspeed_kt", 1, 1000);
        if (!scenario.waypoints.empty()) {
            const Waypoint& before = scenario.waypoints.back();
            // Points closer than 0.01 nm count as the same; they would make a leg with no length
            // and no defined bearing.
            if (geo::distanceNm(before.latitude, before.longitude, point.latitude, point.longitude) < 0.01) {
                reader.fail(field, "lies on the waypoint before it; consecutive waypoints must differ");
            }
        }
        scenario.waypoints.push_back(std::move(point));
    }
    return scenario;
}

Scenario loadScenario(const std::filesystem::path& file) {
    // Binary mode hands the text to the JSON parser byte for byte.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScenarioError(file.string() + ": cannot be read (check the path)");
    std::ostringstream text;
    text << in.rdbuf();
    return parseScenario(text.str(), file.string());
}

std::filesystem::path scenarioPath(const std::string& nameOrFile, const std::filesystem::path& scenarioFolder) {
    const std::filesystem::path given(nameOrFile);
    // Anything with a folder part or an extension is a file used as given, e.g. "my.json" or
    // "trips/x"; a bare word like "lowi" becomes lowi.json in the scenario folder.
    const bool looksLikeFile = given.has_parent_path() || given.has_extension();
    if (looksLikeFile) return given;
    return scenarioFolder / (nameOrFile + ".json");
}

}  // namespace standin

/*
 * Tests the bridge's hand-built JSON text: appendFixed for numbers with a fixed count of decimals,
 * appendString for escaped strings, and flightDataJson and statusJson for the complete lines of
 * the two files. Results are compared byte for byte with expected text and, where structure
 * matters, parsed back with nlohmann::json to show the output is valid JSON carrying the same
 * values in the same key order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>

#include "bridge_json.h"

namespace {

using bridge::appendFixed;
using bridge::appendString;
using bridge::flightDataJson;
using bridge::statusJson;

// One row of the fixed-point table: the input, the number of digits after the point and the exact
// text expected.
struct FixedCase {
    double value;
    int decimals;
    const char* expected;
};

// Groups thousands and uses a comma as the point: a formatter that follows
// the user's locale would show it.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Swaps the process-wide C++ locale for the lifetime of the object and restores the previous one
// in the destructor, so the comma locale cannot leak into later tests even when an expectation
// fails.
class ScopedGlobalLocale {
public:
    explicit ScopedGlobalLocale(const std::locale& locale) : old_(std::locale::global(locale)) {}
    ~ScopedGlobalLocale() { std::locale::global(old_); }

private:
    std::locale old_;
};

// A formatter obeying the comma locale would print 1234.5 as 1.234,50; the expected 1234.50 shows
// a point and no grouping. Rounding follows the stored double, a tiny negative keeps its sign as
// -0.00, and 1e20 is spelled out in full digits with no exponent.
TEST(BridgeJson, FixedPointNumbersIgnoreTheUserLocale) {
    const FixedCase cases[] = {
        {1234.5, 2, "1234.50"},
        {0.0, 2, "0.00"},
        {-0.004, 2, "-0.00"},
        {2.005, 2, "2.00"},  // the double just below 2.005
        {123456789.5, 2, "123456789.50"},
        {1e20, 2, "100000000000000000000.00"},
        {-500.0, 2, "-500.00"},
        {118.265, 2, "118.27"},  // the double just above 118.265
        {47.431833333, 8, "47.43183333"},
        {-0.5, 8, "-0.50000000"},
        {11.939666666666668, 8, "11.93966667"},
    };
    // The facet is passed as a raw new pointer; the locale takes ownership of it and frees it when
    // its last copy is destroyed.
    ScopedGlobalLocale comma(std::locale(std::locale::classic(), new CommaPoint));
    for (const auto& c : cases) {
        std::string json;
        appendFixed(json, c.value, c.decimals);
        EXPECT_EQ(json, c.expected) << "value " << c.value;
    }
}

// JSON has no literal for NaN or the infinities, so appendFixed writes null for each of the three.
TEST(BridgeJson, NumbersWithoutJsonFormBecomeNull) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        std::string json;
        appendFixed(json, value, 2);
        EXPECT_EQ(json, "null");
    }
}

TEST(BridgeJson, StringsAreEscapedOnlyWhereJsonNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"C172SP_AS1000", R"("C172SP_AS1000")"},
        {"Cessna \"Skyhawk\"", R"("Cessna \"Skyhawk\"")"},
        {"C:\\Airplanes", R"("C:\\Airplanes")"},
        {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
        {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
        {"Dornier Do 228 \xC3\xBC\xE2\x9C\x88", "\"Dornier Do 228 \xC3\xBC\xE2\x9C\x88\""},  // UTF-8 byte for byte
        {"", R"("")"},
    };
    for (const auto& [text, expected] : cases) {
        std::string json;
        appendString(json, text);
        EXPECT_EQ(json, expected);
        EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
    }
}

// Members not set here keep their defaults, which the expected line below shows as 0.00 and false.
simlink::FlightData exampleSample() {
    simlink::FlightData s;
    s.altitude = 2500;
    s.indicated_altitude = 2500;
    s.airspeed_indicated = 120.5;
    s.airspeed_true = 120.5;
    s.gps_ground_speed = 118.27;
    s.heading_magnetic = 207;
    s.heading_true = 207;
    s.vertical_speed = -500;
    s.fuel_quantity = 1651.34;
    s.latitude = 47.43183333333333;
    s.longitude = 11.939666666666668;
    s.aircraft_title = "MSFS 2024 Aircraft";
    s.aircraft_type = "Connected";
    s.timestamp = 987654321;  // the raw clock reading never reaches the file
    return s;
}

// The timestamp written comes from the second argument, 0 here, not from the sample. Other doubles
// get two decimals, latitude and longitude eight (47.43183333333333 becomes 47.43183333), booleans
// are literals and the key order is fixed.
TEST(BridgeJson, FlightDataFileIsTheDocumentedLineByteForByte) {
    EXPECT_EQ(flightDataJson(exampleSample(), 0),
              R"({"timestamp":0,"altitude":2500.00,"indicated_altitude":2500.00,"altitude_above_ground":0.00,)"
              R"("airspeed_indicated":120.50,"airspeed_true":120.50,"gps_ground_speed":118.27,)"
              R"("heading_magnetic":207.00,"heading_true":207.00,"vertical_speed":-500.00,)"
              R"("elevator_position":0.00,"aileron_position":0.00,"rudder_position":0.00,)"
              R"("throttle_position":0.00,"fuel_quantity":1651.34,"engine_rpm":0.00,)"
              R"("autopilot_master":false,"autopilot_heading":false,"autopilot_altitude":false,)"
              R"("autopilot_speed":false,"is_paused":false,"latitude":47.43183333,"longitude":11.93966667,)"
              R"("aircraft_title":"MSFS 2024 Aircraft","aircraft_type":"Connected"})");
}

TEST(BridgeJson, EveryFieldLandsUnderItsOwnKey) {
    // Distinct values per field catch a swapped or repeated member.
    simlink::FlightData s;
    s.altitude = 1;
    s.indicated_altitude = 2;
    s.altitude_above_ground = 3;
    s.airspeed_indicated = 4;
    s.airspeed_true = 5;
    s.gps_ground_speed = 6;
    s.heading_magnetic = 7;
    s.heading_true = 8;
    s.vertical_speed = 9;
    s.elevator_position = 10;
    s.aileron_position = 11;
    s.rudder_position = 12;
    s.throttle_position = 13;
    s.fuel_quantity = 14;
    s.engine_rpm = 15;
    s.autopilot_master = true;
    s.autopilot_altitude = true;
    s.is_paused = true;
    s.latitude = -16;
    s.longitude = 17;
    s.aircraft_title = "T";
    s.aircraft_type = "Y";
    // Parsing into ordered_json keeps the document's key order for the comparison below; the
    // timestamp -42 shows a negative argument is written as given.
    const auto json = nlohmann::ordered_json::parse(flightDataJson(s, -42));

    const std::vector<std::string> keys = {
        "timestamp", "altitude", "indicated_altitude", "altitude_above_ground", "airspeed_indicated",
        "airspeed_true", "gps_ground_speed", "heading_magnetic", "heading_true", "vertical_speed",
        "elevator_position", "aileron_position", "rudder_position", "throttle_position", "fuel_quantity",
        "engine_rpm", "autopilot_master", "autopilot_heading", "autopilot_altitude", "autopilot_speed",
        "is_paused", "latitude", "longitude", "aircraft_title", "aircraft_type"};
    std::vector<std::string> actual;
    for (const auto& item : json.items()) actual.push_back(item.key());
    EXPECT_EQ(actual, keys);

    EXPECT_EQ(json["timestamp"], -42);
    // Index i of keys is the field given value i above, because timestamp occupies index 0.
    for (int i = 1; i <= 15; ++i) {
        EXPECT_EQ(json[keys[static_cast<std::size_t>(i)]].get<double>(), i) << keys[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(json["autopilot_master"], true);
    EXPECT_EQ(json["autopilot_heading"], false);
    EXPECT_EQ(json["autopilot_altitude"], true);
    EXPECT_EQ(json["autopilot_speed"], false);
    EXPECT_EQ(json["is_paused"], true);
    EXPECT_EQ(json["latitude"], -16.0);
    EXPECT_EQ(json["longitude"], 17.0);
    EXPECT_EQ(json["aircraft_title"], "T");
    EXPECT_EQ(json["aircraft_type"], "Y");
}

// NaN and infinity inside a full sample become null while the rest of the line stays parseable,
// and a title holding quotes, a backslash and a newline survives the round trip.
TEST(BridgeJson, HostileValuesStillMakeValidJson) {
    simlink::FlightData s = exampleSample();
    s.altitude = std::nan("");
    s.latitude = std::numeric_limits<double>::infinity();
    s.aircraft_title = "My \"Plane\"\\\n";
    const auto json = nlohmann::json::parse(flightDataJson(s, 5));
    EXPECT_TRUE(json["altitude"].is_null());
    EXPECT_TRUE(json["latitude"].is_null());
    EXPECT_EQ(json["aircraft_title"], "My \"Plane\"\\\n");
}

// Three keys in fixed order, booleans as literals and the update time as a plain integer, with no
// spaces.
TEST(BridgeJson, StatusFileMatchesTheDocumentedLine) {
    EXPECT_EQ(statusJson(true, false, 1763650000), R"({"connected":true,"test_active":false,"last_update":1763650000})");
    EXPECT_EQ(statusJson(false, true, 0), R"({"connected":false,"test_active":true,"last_update":0})");
}

}  // namespace

/*
 * Tests the pure functions that name an aircraft and turn the nine sampled values into a
 * FlightData record. aircraftLabel gives a title and a type code, and detectAircraftType is
 * checked on its own for short names. flightDataFromValues maps the values by position, copies
 * some of them into a second field and leaves every other field at its default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flight_data.h"

namespace simlink {
namespace {

// One naming case: the input name, the expected title and the expected type.
struct LabelCase {
    const char* name;
    const char* title;
    const char* type;
};

class AircraftLabelRule : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AircraftLabelRule, TitleKeepsTheNameAndTypeFollowsThePatterns) {
    const AircraftLabel label = aircraftLabel(GetParam().name);
    EXPECT_EQ(label.title, GetParam().title);
    EXPECT_EQ(label.type, GetParam().type);
}

// From the table: an empty name or lower-case "config" gets a fixed title and "Connected". A name
// containing a known model pattern gets that pattern's code, matched case-insensitively with
// earlier patterns winning. Any other name of four or more bytes gives its first four bytes
// upper-cased, and a shorter one gives "ACFT".
INSTANTIATE_TEST_SUITE_P(
    Names, AircraftLabelRule,
    ::testing::Values(LabelCase{"", "MSFS 2024 Aircraft", "Connected"},
                      LabelCase{"config", "MSFS 2024 Aircraft", "Connected"},
                      LabelCase{"Config", "Config", "CONF"},  // only lower-case "config" is special
                      LabelCase{"C172SP_AS1000", "C172SP_AS1000", "C172"},
                      LabelCase{"TBM930", "TBM930", "TBM9"},
                      LabelCase{"TB900", "TB900", "TB90"},
                      LabelCase{"PA28", "PA28", "PA28"},
                      LabelCase{"ab", "ab", "ACFT"},
                      LabelCase{"abcdef", "abcdef", "ABCD"},
                      LabelCase{"Unknown", "Unknown", "UNKN"},
                      LabelCase{"my_a320_and_737", "my_a320_and_737", "A320"},  // earlier pattern wins
                      LabelCase{"tbm_b737", "tbm_b737", "TBM9"},                // case-insensitive match
                      LabelCase{"Boeing 747-8", "Boeing 747-8", "B747"},
                      LabelCase{"B737", "B737", "B737"},
                      LabelCase{"x172", "x172", "C172"},
                      LabelCase{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3"}));  // bytes past ASCII kept as they are

// Four bytes is the threshold: three bytes give "ACFT", while four give the name itself
// upper-cased.
TEST(DetectAircraftType, EmptyAndShortNames) {
    EXPECT_EQ(detectAircraftType(""), "ACFT");
    EXPECT_EQ(detectAircraftType("abc"), "ACFT");
    EXPECT_EQ(detectAircraftType("abcd"), "ABCD");
}

// By the assertions, the order is altitude, indicated airspeed, ground speed, magnetic heading,
// vertical speed, fuel, sim on ground, latitude and longitude. Altitude, airspeed and heading each
// also fill a second field.
TEST(FlightDataRecord, MapsTheNineValuesAndLeavesTheRestAtDefaults) {
    const FlightData data =
        flightDataFromValues({1500.5, 110.25, 108.0, 271.5, -650.0, 53.75, 0.0, 47.26, 11.34}, "TBM930");
    EXPECT_EQ(data.altitude, 1500.5);
    EXPECT_EQ(data.indicated_altitude, 1500.5);
    EXPECT_EQ(data.airspeed_indicated, 110.25);
    EXPECT_EQ(data.airspeed_true, 110.25);
    EXPECT_EQ(data.gps_ground_speed, 108.0);
    EXPECT_EQ(data.heading_magnetic, 271.5);
    EXPECT_EQ(data.heading_true, 271.5);
    EXPECT_EQ(data.vertical_speed, -650.0);
    EXPECT_EQ(data.fuel_quantity, 53.75);
    EXPECT_FALSE(data.is_paused);
    EXPECT_EQ(data.latitude, 47.26);
    EXPECT_EQ(data.longitude, 11.34);
    EXPECT_EQ(data.aircraft_title, "TBM930");
    EXPECT_EQ(data.aircraft_type, "TBM9");

    EXPECT_EQ(data.altitude_above_ground, 0);
    EXPECT_EQ(data.elevator_position, 0);
    EXPECT_EQ(data.aileron_position, 0);
    EXPECT_EQ(data.rudder_position, 0);
    EXPECT_EQ(data.throttle_position, 0);
    EXPECT_EQ(data.engine_rpm, 0);
    EXPECT_FALSE(data.autopilot_master);
    EXPECT_FALSE(data.autopilot_heading);
    EXPECT_FALSE(data.autopilot_altitude);
    EXPECT_FALSE(data.autopilot_speed);
}

// is_paused comes from comparing with zero, so negative zero counts as zero while NaN and
// fractions count as paused.
TEST(FlightDataRecord, SimOnGroundNotEqualToZeroMeansPaused) {
    struct Case {
        double onGround;
        bool paused;
    };
    const Case cases[] = {{1.0, true},
                          {0.0, false},
                          {-0.0, false},
                          {std::numeric_limits<double>::quiet_NaN(), true},
                          {0.5, true}};
    for (const Case& c : cases) {
        const FlightData data = flightDataFromValues({0, 0, 0, 0, 0, 0, c.onGround, 0, 0}, "");
        EXPECT_EQ(data.is_paused, c.paused) << "SIM ON GROUND = " << c.onGround;
    }
}

}  // namespace
}  // namespace simlink

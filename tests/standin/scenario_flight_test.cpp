// Scenario files and the aircraft that flies them.

#include "flight_model.h"
#include "geo.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace standin {
namespace {

namespace fs = std::filesystem;

const fs::path kShipped = VELKOR_STANDIN_SCENARIOS;

// Gives a two-waypoint scenario that loads with the default argument. The argument replaces the
// first field of the second waypoint, so a case can put that latitude out of range, make it text,
// drop it, or make it equal the first point's.
std::string validScenario(const std::string& waypoint1 = R"("latitude": 1.0)") {
    return R"({"name": "t", "fuel_burn_gph": 60,
               "fuel_gallons": {"left_main": 10, "right_main": 10, "center": 0},
               "waypoints": [
                 {"latitude": 0.0, "longitude": 0.0, "altitude_ft": 3000, "airspeed_kt": 100},
                 {)" + waypoint1 + R"(, "longitude": 0.0, "altitude_ft": 2000, "airspeed_kt": 90}]})";
}

// One broken scenario: text is written to a file, and the load's error must name that file's path
// and then field followed by a colon.
struct BadScenario {
    const char* what;
    std::string text;
    std::string field;  // must appear in the message
};

// Every case writes the same broken.json, so each load sees only that case's text.
TEST(ScenarioFile, BadFieldNamesTheFileAndTheField) {
    const std::vector<BadScenario> cases{
        {"latitude out of range", validScenario(R"("latitude": 91)"), "waypoints[1].latitude"},
        {"latitude as text", validScenario(R"("latitude": "47N")"), "waypoints[1].latitude"},
        {"latitude missing", validScenario(R"("name": "x")"), "waypoints[1].latitude"},
        {"same point twice", validScenario(R"("latitude": 0.0)"), "waypoints[1]"},
        {"one waypoint",
         R"({"fuel_burn_gph": 1, "fuel_gallons": {"left_main": 1, "right_main": 1, "center": 0},
             "waypoints": [{"latitude": 0, "longitude": 0, "altitude_ft": 0, "airspeed_kt": 90}]})",
         "waypoints"},
        {"zero airspeed",
         R"({"fuel_burn_gph": 1, "fuel_gallons": {"left_main": 1, "right_main": 1, "center": 0},
             "waypoints": [{"latitude": 0, "longitude": 0, "altitude_ft": 0, "airspeed_kt": 0},
                           {"latitude": 1, "longitude": 0, "altitude_ft": 0, "airspeed_kt": 90}]})",
         "waypoints[0].airspeed_kt"},
        {"negative fuel",
         R"({"fuel_burn_gph": 1, "fuel_gallons": {"left_main": -1, "right_main": 1, "center": 0},
             "waypoints": []})",
         "fuel_gallons.left_main"},
        {"fuel missing", R"({"fuel_burn_gph": 1, "waypoints": []})", "fuel_gallons"},
        {"not JSON", "{ \"waypoints\": [", "(document)"},
    };
    // The process id in the folder name keeps test runs that share the temporary folder from
    // writing over each other's files.
    const fs::path folder = fs::temp_directory_path() / ("standin-scenario-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const BadScenario& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / "broken.json";
        // The temporary stream is flushed and closed at the end of this statement, before
        // loadScenario reads the file.
        std::ofstream(file) << c.text;
        try {
            loadScenario(file);
            ADD_FAILURE() << "no error";
        } catch (const ScenarioError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            // For example "waypoints[1].latitude:"; text that is not JSON at all is reported
            // against "(document)".
            EXPECT_NE(message.find(c.field + ":"), std::string::npos) << message;
        }
    }
    // A file that does not exist must also come out as ScenarioError and not as some other
    // exception.
    EXPECT_THROW(loadScenario(folder / "missing.json"), ScenarioError);
    fs::remove_all(folder);
}

TEST(ScenarioFile, NamesResolveInTheScenarioFolder) {
    // A bare name gets the folder and ".json"; a name that already has an extension or a folder
    // part is used as it stands.
    EXPECT_EQ(scenarioPath("lowi", "/opt/s"), fs::path("/opt/s/lowi.json"));
    EXPECT_EQ(scenarioPath("my.json", "/opt/s"), fs::path("my.json"));
    EXPECT_EQ(scenarioPath("dir/flight", "/opt/s"), fs::path("dir/flight"));
}

// Flies a scenario in one-second steps to the end and checks that speeds and
// descent rates stay plausible for a light turboprop approach.
struct FlightSummary {
    double seconds = 0;
    double maxDescentFpm = 0;
    double maxClimbFpm = 0;
    double minSpeedKt = 1e9;
    double maxSpeedKt = 0;
    AircraftState end;
};

// Flies in one-second steps, for at most four simulated hours. The step that brings the model to a
// stop still counts in seconds, but its extremes are left out, because its zero speed would spoil
// minSpeedKt.
FlightSummary fly(const Scenario& scenario) {
    FlightModel model(scenario);
    FlightSummary summary;
    while (!model.still() && summary.seconds < 4 * 3600) {
        model.advance(1.0);
        summary.seconds += 1;
        const AircraftState& s = model.state();
        if (model.still()) break;
        summary.maxDescentFpm = std::max(summary.maxDescentFpm, -s.verticalSpeedFpm);
        summary.maxClimbFpm = std::max(summary.maxClimbFpm, s.verticalSpeedFpm);
        summary.minSpeedKt = std::min(summary.minSpeedKt, s.indicatedKt);
        summary.maxSpeedKt = std::max(summary.maxSpeedKt, s.indicatedKt);
    }
    summary.end = model.state();
    return summary;
}

TEST(ShippedScenarios, FlyToTheRunwayAtPlausibleRates) {
    struct Expect {
        const char* name;
        double firstLat, firstLon, maxDescentFpm;
    };
    // Each shipped scenario has its own descent limit: 1200 feet per minute for the first, 1600
    // for the second.
    for (const Expect& e : {Expect{"lowi", 47.4318, 11.9397, 1200}, Expect{"vqpr", 27.70, 89.15, 1600}}) {
        SCOPED_TRACE(e.name);
        const Scenario scenario = loadScenario(kShipped / (std::string(e.name) + ".json"));
        EXPECT_NEAR(scenario.waypoints.front().latitude, e.firstLat, 1e-3);
        EXPECT_NEAR(scenario.waypoints.front().longitude, e.firstLon, 1e-3);
        const FlightSummary f = fly(scenario);
        const Waypoint& last = scenario.waypoints.back();
        EXPECT_TRUE(f.end.onGround);
        EXPECT_NEAR(f.end.latitude, last.latitude, 1e-9);
        EXPECT_NEAR(f.end.longitude, last.longitude, 1e-9);
        EXPECT_NEAR(f.end.altitudeFt, last.altitudeFt, 1e-9);
        EXPECT_EQ(f.end.indicatedKt, 0.0);
        EXPECT_GT(f.seconds, 5 * 60);   // an approach takes minutes,
        EXPECT_LT(f.seconds, 30 * 60);  // not hours
        EXPECT_LE(f.maxDescentFpm, e.maxDescentFpm);
        EXPECT_LE(f.maxClimbFpm, 1.0);  // it only descends
        EXPECT_LE(f.maxSpeedKt, 250.0);
        EXPECT_GE(f.minSpeedKt, 30.0);
        // Fuel in the tanks at the start less fuel at the end.
        const double burnt = scenario.leftMainGallons + scenario.rightMainGallons + scenario.centerGallons -
                             f.end.totalFuelGallons();
        // Burnt fuel must equal burn rate times flying time within one second's worth of burn,
        // which allows for the last step.
        EXPECT_NEAR(burnt, scenario.fuelBurnGallonsPerHour * f.seconds / 3600.0,
                    scenario.fuelBurnGallonsPerHour / 3600.0 + 1e-9);
    }
}

// One gallon a second lets the fuel test count in whole seconds: the 10 gallons in the tanks last
// 10 seconds.
Scenario square() {
    Scenario s;
    s.magneticVariationDeg = -3;  // 3 degrees west
    s.fuelBurnGallonsPerHour = 3600;  // one gallon a second
    s.leftMainGallons = 5;
    s.rightMainGallons = 3;
    s.centerGallons = 2;
    // A to B runs east along the equator and B to C runs south, so the true heading is 90 and then
    // 180.
    s.waypoints = {{"A", 0, 0, 4000, 120}, {"B", 0, 1, 3000, 100}, {"C", -1, 1, 2000, 80}};
    return s;
}

TEST(FlightModel, FlysTheTrackWithItsHeadingAndVerticalSpeed) {
    FlightModel model(square());
    model.advance(60);
    const AircraftState& s = model.state();
    EXPECT_NEAR(s.headingTrueDeg, 90.0, 0.01);
    // Magnetic heading is true heading less the variation: 90 - (-3) = 93.
    EXPECT_NEAR(s.headingMagneticDeg, 93.0, 0.01);
    EXPECT_NEAR(s.latitude, 0.0, 1e-9);
    EXPECT_GT(s.longitude, 0.0);
    // 1000 ft lost over a 60 nm leg flown at about 120 kt true.
    EXPECT_LT(s.verticalSpeedFpm, -25.0);
    EXPECT_GT(s.verticalSpeedFpm, -45.0);
    EXPECT_FALSE(s.onGround);
    // Past B the track turns south.
    model.advance(3600);
    EXPECT_NEAR(model.state().headingTrueDeg, 180.0, 0.01);
}

TEST(FlightModel, BurnsCenterFirstThenBothMainsEvenly) {
    FlightModel model(square());
    model.advance(3);  // 3 gallons: 2 from the centre, then 0.5 from each main
    EXPECT_NEAR(model.state().centerGallons, 0.0, 1e-9);
    EXPECT_NEAR(model.state().leftMainGallons, 4.5, 1e-9);
    EXPECT_NEAR(model.state().rightMainGallons, 2.5, 1e-9);
    model.advance(6);  // the right main runs dry; the left carries on
    EXPECT_NEAR(model.state().rightMainGallons, 0.0, 1e-9);
    // Trace: 2.5 gallons from each main empties the right after 5 gallons, and the sixth comes
    // from the left alone: 4.5 - 2.5 - 1 = 1.0.
    EXPECT_NEAR(model.state().leftMainGallons, 1.0, 1e-9);
    model.advance(5);
    // Only 1 gallon is left, so five more seconds of demand empty every tank, and the total stops
    // at zero without going negative.
    EXPECT_EQ(model.state().totalFuelGallons(), 0.0);
}

TEST(FlightModel, JumpFliesOnFromTheNewPositionOrStaysOnTheGround) {
    FlightModel model(square());
    model.advance(10 * 3600);
    // Ten hours is far more than the route takes, so the model has come to a stop at C.
    ASSERT_TRUE(model.still());

    // Back near A: the aircraft flies the route again from there.
    model.jumpTo({0.01, -0.05, 6000, 270, false, 150});
    EXPECT_FALSE(model.still());
    EXPECT_FALSE(model.state().onGround);
    EXPECT_EQ(model.state().altitudeFt, 6000);
    EXPECT_EQ(model.state().indicatedKt, 150);
    EXPECT_NEAR(model.state().headingTrueDeg, 270, 1e-9);
    model.advance(10);
    EXPECT_NEAR(model.state().headingTrueDeg, geo::bearingDeg(model.state().latitude, model.state().longitude, 0, 1),
                1e-6);  // towards B, the waypoint after the nearest one
    // Longitude grows, so the aircraft has turned east towards B and does not fly on west at 270.
    EXPECT_GT(model.state().longitude, -0.05);

    // Put on the ground, it stays where it was put.
    model.jumpTo({0.5, 0.5, 100, 0, true, 0});
    model.advance(60);
    EXPECT_TRUE(model.still());
    EXPECT_TRUE(model.state().onGround);
    EXPECT_EQ(model.state().latitude, 0.5);
}

}  // namespace
}  // namespace standin

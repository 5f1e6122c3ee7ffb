#include "sim_variables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace standin {
namespace {

// Equal only when both have the same length and every character matches after std::tolower; the
// cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct NamedVariable {
    std::string_view name;
    VariableInfo info;
};

// Only the three fuel tanks and Initial Position are marked settable, which is what setData checks
// before writing. Initial Position is the one entry of Quantity::Position, so it pairs only with
// the initial-position data type.
constexpr std::array kVariables{
    NamedVariable{"PLANE ALTITUDE", {Variable::PlaneAltitude, Quantity::Length, false}},
    NamedVariable{"PLANE LATITUDE", {Variable::PlaneLatitude, Quantity::Angle, false}},
    NamedVariable{"PLANE LONGITUDE", {Variable::PlaneLongitude, Quantity::Angle, false}},
    NamedVariable{"AIRSPEED INDICATED", {Variable::AirspeedIndicated, Quantity::Speed, false}},
    NamedVariable{"AIRSPEED TRUE", {Variable::AirspeedTrue, Quantity::Speed, false}},
    NamedVariable{"GPS GROUND SPEED", {Variable::GpsGroundSpeed, Quantity::Speed, false}},
    NamedVariable{"PLANE HEADING DEGREES MAGNETIC", {Variable::HeadingMagnetic, Quantity::Angle, false}},
    NamedVariable{"PLANE HEADING DEGREES TRUE", {Variable::HeadingTrue, Quantity::Angle, false}},
    NamedVariable{"VERTICAL SPEED", {Variable::VerticalSpeed, Quantity::VerticalSpeed, false}},
    NamedVariable{"FUEL TOTAL QUANTITY", {Variable::FuelTotalQuantity, Quantity::Volume, false}},
    NamedVariable{"FUEL TANK LEFT MAIN QUANTITY", {Variable::FuelTankLeftMain, Quantity::Volume, true}},
    NamedVariable{"FUEL TANK RIGHT MAIN QUANTITY", {Variable::FuelTankRightMain, Quantity::Volume, true}},
    NamedVariable{"FUEL TANK CENTER QUANTITY", {Variable::FuelTankCenter, Quantity::Volume, true}},
    NamedVariable{"SIM ON GROUND", {Variable::SimOnGround, Quantity::Flag, false}},
    NamedVariable{"Initial Position", {Variable::InitialPosition, Quantity::Position, true}},
};

struct NamedUnit {
    Quantity quantity;
    std::string_view name;
    double factor;
};

// 90 degrees read in radians gives 90 × 0.01745 ≈ 1.5708.
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
// One knot is 1852 m per hour, so 220 kt read in meters per second is 220 × 0.5144 ≈ 113.2.
constexpr double kKnotsToMetresPerSecond = 1852.0 / 3600.0;

// Each factor turns a base value into the named unit, so 9000 ft read in meters is 2743.2. The
// same name may appear under two quantities with different factors, as meters per second does for
// Speed and VerticalSpeed, so the quantity must match too: 1200 feet per minute is 20 feet per
// second or 6.096 meters per second.
constexpr std::array kUnits{
    NamedUnit{Quantity::Length, "feet", 1.0},
    NamedUnit{Quantity::Length, "foot", 1.0},
    NamedUnit{Quantity::Length, "ft", 1.0},
    NamedUnit{Quantity::Length, "meters", 0.3048},
    NamedUnit{Quantity::Length, "meter", 0.3048},
    NamedUnit{Quantity::Length, "m", 0.3048},
    NamedUnit{Quantity::Angle, "degrees", 1.0},
    NamedUnit{Quantity::Angle, "degree", 1.0},
    NamedUnit{Quantity::Angle, "radians", kDegreesToRadians},
    NamedUnit{Quantity::Angle, "radian", kDegreesToRadians},
    NamedUnit{Quantity::Speed, "knots", 1.0},
    NamedUnit{Quantity::Speed, "knot", 1.0},
    NamedUnit{Quantity::Speed, "kts", 1.0},
    NamedUnit{Quantity::Speed, "meters per second", kKnotsToMetresPerSecond},
    NamedUnit{Quantity::VerticalSpeed, "feet per minute", 1.0},
    NamedUnit{Quantity::VerticalSpeed, "feet/minute", 1.0},
    NamedUnit{Quantity::VerticalSpeed, "ft/min", 1.0},
    NamedUnit{Quantity::VerticalSpeed, "feet per second", 1.0 / 60.0},
    NamedUnit{Quantity::VerticalSpeed, "meters per second", 0.3048 / 60.0},
    NamedUnit{Quantity::Volume, "gallons", 1.0},
    NamedUnit{Quantity::Volume, "gallon", 1.0},
    NamedUnit{Quantity::Volume, "liters", 3.785411784},
    NamedUnit{Quantity::Volume, "liter", 3.785411784},
    NamedUnit{Quantity::Flag, "bool", 1.0},
    NamedUnit{Quantity::Flag, "boolean", 1.0},
    NamedUnit{Quantity::Flag, "number", 1.0},
};

}  // namespace

// The first case-blind match wins; an unknown name gives nullopt.
std::optional<VariableInfo> findVariable(std::string_view name) {
    for (const NamedVariable& v : kVariables) {
        if (sameText(v.name, name)) return v.info;
    }
    return std::nullopt;
}

// Position has no entry in the table, so it never yields a factor.
std::optional<double> unitFactor(Quantity quantity, std::string_view unit) {
    for (const NamedUnit& u : kUnits) {
        if (u.quantity == quantity && sameText(u.name, unit)) return u.factor;
    }
    return std::nullopt;
}

double readVariable(const AircraftState& s, Variable variable) {
    switch (variable) {
        case Variable::PlaneAltitude: return s.altitudeFt;
        case Variable::PlaneLatitude: return s.latitude;
        case Variable::PlaneLongitude: return s.longitude;
        case Variable::AirspeedIndicated: return s.indicatedKt;
        case Variable::AirspeedTrue: return s.trueKt;
        case Variable::GpsGroundSpeed: return s.groundSpeedKt;
        case Variable::HeadingMagnetic: return s.headingMagneticDeg;
        case Variable::HeadingTrue: return s.headingTrueDeg;
        case Variable::VerticalSpeed: return s.verticalSpeedFpm;
        case Variable::FuelTotalQuantity: return s.totalFuelGallons();
        case Variable::FuelTankLeftMain: return s.leftMainGallons;
        case Variable::FuelTankRightMain: return s.rightMainGallons;
        case Variable::FuelTankCenter: return s.centerGallons;
        case Variable::SimOnGround: return s.onGround ? 1.0 : 0.0;
        // Initial Position is only written, never sampled, so it reads as 0.
        case Variable::InitialPosition: return 0.0;
    }
    // Reached only by a value outside the listed enumerators.
    return 0.0;
}

}  // namespace standin

#pragma once
// The simulation variables the stand-in knows, by the names clients use in
// their data definitions, and the units each can be read in.

#include "flight_model.h"

#include <optional>
#include <string_view>

namespace standin {

enum class Variable {
    PlaneAltitude,
    PlaneLatitude,
    PlaneLongitude,
    AirspeedIndicated,
    AirspeedTrue,
    GpsGroundSpeed,
    HeadingMagnetic,
    HeadingTrue,
    VerticalSpeed,
    FuelTotalQuantity,
    FuelTankLeftMain,
    FuelTankRightMain,
    FuelTankCenter,
    SimOnGround,
    InitialPosition,  // only with the initial-position data type
};

enum class Quantity { Length, Angle, Speed, VerticalSpeed, Volume, Flag, Position };

struct VariableInfo {
    Variable variable;
    Quantity quantity;
    bool settable;
};

// Names compare without regard to letter case, as the simulator's do.
std::optional<VariableInfo> findVariable(std::string_view name);
// Multiplier from the stand-in's base unit (feet, degrees, knots, feet per
// minute, gallons, 0/1) to `unit`; empty for a unit that does not fit.
std::optional<double> unitFactor(Quantity quantity, std::string_view unit);
// The value in the base unit.
double readVariable(const AircraftState& state, Variable variable);

}  // namespace standin

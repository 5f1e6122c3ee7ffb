#pragma once
// The stand-in's aircraft: flies the scenario's waypoints in order along the
// great-circle track, with speed and altitude changing evenly along each leg,
// burns fuel while it flies, and sits on the ground after the last waypoint.

#include "scenario.h"

namespace standin {

struct AircraftState {
    double latitude = 0;
    double longitude = 0;
    double altitudeFt = 0;
    double indicatedKt = 0;
    double trueKt = 0;
    double groundSpeedKt = 0;  // no wind, so equal to true airspeed
    double headingTrueDeg = 0;
    double headingMagneticDeg = 0;
    double verticalSpeedFpm = 0;
    double leftMainGallons = 0;
    double rightMainGallons = 0;
    double centerGallons = 0;
    bool onGround = false;

    double totalFuelGallons() const { return leftMainGallons + rightMainGallons + centerGallons; }
};

struct PositionJump {
    double latitude = 0;
    double longitude = 0;
    double altitudeFt = 0;
    double headingDeg = 0;
    bool onGround = false;
    double airspeedKt = 0;
};

class FlightModel {
public:
    explicit FlightModel(Scenario scenario);

    const AircraftState& state() const { return state_; }
    const Scenario& scenario() const { return scenario_; }
    // True once the aircraft has stopped (after the last waypoint, or set on
    // the ground); nothing changes any more until the next jump.
    bool still() const { return still_; }

    // Flies `seconds` of simulated time.
    void advance(double seconds);
    // The aircraft appears at the position and flies on from there towards
    // the waypoint after the one nearest to it.
    void jumpTo(const PositionJump& jump);
    void setLeftMain(double gallons) { state_.leftMainGallons = gallons; }
    void setRightMain(double gallons) { state_.rightMainGallons = gallons; }
    void setCenter(double gallons) { state_.centerGallons = gallons; }

private:
    struct LegStart {
        double latitude, longitude, altitudeFt, airspeedKt, lengthNm;
    };
    void startLeg();
    void burn(double seconds);
    void land();
    void updateHeading();
    void setSpeeds(double indicatedKt);

    Scenario scenario_;
    AircraftState state_;
    std::size_t next_ = 1;  // index of the waypoint being flown to
    LegStart leg_{};
    bool still_ = false;
};

}  // namespace standin

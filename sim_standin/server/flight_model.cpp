/*
 * Moves the aircraft along the scenario's waypoints in simulated time. The constructor places it
 * on the first waypoint, bound for the second. advance burns fuel, then flies leg by leg, carrying
 * time left after reaching a waypoint into the next leg and blending speed and altitude by the
 * fraction of the leg flown. leg_ records where the current leg began, so startLeg must follow
 * every change of next_. Landing sets still_, which halts advance until jumpTo puts the aircraft
 * back in the air.
 */
#include "flight_model.h"

#include "geo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace standin {

FlightModel::FlightModel(Scenario scenario) : scenario_(std::move(scenario)) {
    if (scenario_.waypoints.size() < 2) throw std::invalid_argument("a scenario needs at least two waypoints");
    const Waypoint& first = scenario_.waypoints.front();
    state_.latitude = first.latitude;
    state_.longitude = first.longitude;
    state_.altitudeFt = first.altitudeFt;
    state_.leftMainGallons = scenario_.leftMainGallons;
    state_.rightMainGallons = scenario_.rightMainGallons;
    state_.centerGallons = scenario_.centerGallons;
    // The altitude is set first because true airspeed depends on it.
    setSpeeds(first.airspeedKt);
    next_ = 1;
    startLeg();
    updateHeading();
}

void FlightModel::setSpeeds(double indicatedKt) {
    state_.indicatedKt = indicatedKt;
    // Rule of thumb: true airspeed grows about 2 % per 1000 ft.
    state_.trueKt = indicatedKt * (1.0 + 0.02 * std::max(0.0, state_.altitudeFt) / 1000.0);
    state_.groundSpeedKt = state_.trueKt;
}

void FlightModel::startLeg() {
    const Waypoint& to = scenario_.waypoints[next_];
    leg_ = {state_.latitude, state_.longitude, state_.altitudeFt, state_.indicatedKt,
            geo::distanceNm(state_.latitude, state_.longitude, to.latitude, to.longitude)};
}

void FlightModel::updateHeading() {
    const Waypoint& to = scenario_.waypoints[next_];
    // When the aircraft is already on the target the bearing is meaningless, so the previous
    // heading stays.
    if (geo::distanceNm(state_.latitude, state_.longitude, to.latitude, to.longitude) < 1e-6) return;
    state_.headingTrueDeg = geo::bearingDeg(state_.latitude, state_.longitude, to.latitude, to.longitude);
    state_.headingMagneticDeg = geo::normalizeDeg(state_.headingTrueDeg - scenario_.magneticVariationDeg);
}

void FlightModel::burn(double seconds) {
    double gallons = scenario_.fuelBurnGallonsPerHour * seconds / 3600.0;
    // The centre tank feeds first; for example, 10 gph for 36 s takes 0.1 gal.
    const double fromCenter = std::min(gallons, state_.centerGallons);
    state_.centerGallons -= fromCenter;
    gallons -= fromCenter;
    // Mains feed evenly; when one runs dry the other carries on alone.
    double half = gallons / 2;
    const double left = std::min(half, state_.leftMainGallons);
    const double right = std::min(half, state_.rightMainGallons);
    state_.leftMainGallons -= left;
    state_.rightMainGallons -= right;
    // Whatever a dry main could not give is taken from the left, then the right; if both are empty
    // it is simply dropped.
    double rest = gallons - left - right;
    const double extraLeft = std::min(rest, state_.leftMainGallons);
    state_.leftMainGallons -= extraLeft;
    rest -= extraLeft;
    state_.rightMainGallons -= std::min(rest, state_.rightMainGallons);
}

void FlightModel::land() {
    still_ = true;
    state_.onGround = true;
    state_.verticalSpeedFpm = 0;
    setSpeeds(0);
}

void FlightModel::advance(double seconds) {
    // A still aircraft burns no fuel either.
    if (still_ || seconds <= 0) return;
    const double altitudeBefore = state_.altitudeFt;
    burn(seconds);
    double remaining = seconds;
    while (remaining > 0 && !still_) {
        const Waypoint& to = scenario_.waypoints[next_];
        const double toGo = geo::distanceNm(state_.latitude, state_.longitude, to.latitude, to.longitude);
        // This is the fraction of the leg already flown; a zero-length leg counts as complete.
        const double done = leg_.lengthNm > 0 ? std::clamp(1.0 - toGo / leg_.lengthNm, 0.0, 1.0) : 1.0;
        setSpeeds(leg_.airspeedKt + (to.airspeedKt - leg_.airspeedKt) * done);
        const double step = state_.groundSpeedKt * remaining / 3600.0;
        if (step >= toGo) {
            // Only the time needed to reach the waypoint is spent: at 120 kt with 0.5 nm to go
            // that is 15 s, leaving the rest for the next leg. At zero speed all the remaining
            // time is used.
            remaining -= state_.groundSpeedKt > 0 ? toGo / state_.groundSpeedKt * 3600.0 : remaining;
            state_.latitude = to.latitude;
            state_.longitude = to.longitude;
            state_.altitudeFt = to.altitudeFt;
            setSpeeds(to.airspeedKt);
            if (next_ + 1 >= scenario_.waypoints.size()) {
                land();
                break;
            }
            ++next_;
            startLeg();
            continue;
        }
        geo::travel(state_.latitude, state_.longitude,
                    geo::bearingDeg(state_.latitude, state_.longitude, to.latitude, to.longitude), step);
        const double doneAfter = leg_.lengthNm > 0 ? std::clamp(1.0 - (toGo - step) / leg_.lengthNm, 0.0, 1.0) : 1.0;
        state_.altitudeFt = leg_.altitudeFt + (to.altitudeFt - leg_.altitudeFt) * doneAfter;
        remaining = 0;
    }
    if (!still_) {
        updateHeading();
        // The rate is taken over the whole call, e.g. 500 ft gained in 30 s gives 1000 fpm.
        state_.verticalSpeedFpm = (state_.altitudeFt - altitudeBefore) / seconds * 60.0;
    }
}

void FlightModel::jumpTo(const PositionJump& jump) {
    state_.latitude = jump.latitude;
    state_.longitude = jump.longitude;
    state_.altitudeFt = jump.altitudeFt;
    state_.headingTrueDeg = geo::normalizeDeg(jump.headingDeg);
    state_.headingMagneticDeg = geo::normalizeDeg(jump.headingDeg - scenario_.magneticVariationDeg);
    state_.verticalSpeedFpm = 0;
    state_.onGround = jump.onGround;
    if (jump.onGround) {
        land();
        return;
    }
    still_ = false;
    setSpeeds(jump.airspeedKt > 0 ? jump.airspeedKt : scenario_.waypoints.front().airspeedKt);

    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < scenario_.waypoints.size(); ++i) {
        const Waypoint& w = scenario_.waypoints[i];
        const double d = geo::distanceNm(jump.latitude, jump.longitude, w.latitude, w.longitude);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    // Flies to the waypoint after the nearest one, clamped so that when the nearest is the last
    // waypoint, the last becomes the target.
    next_ = std::min(nearest + 1, scenario_.waypoints.size() - 1);
    startLeg();
}

}  // namespace standin

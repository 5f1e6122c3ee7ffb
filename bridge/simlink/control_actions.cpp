// Control actions: pauses, the start position and the fuel load.

#include <cmath>
#include <sstream>

#include "client_link.h"
#include "simconnect_client.h"

namespace simlink {

namespace {

// Worked example: 2500 kg times this factor is 659.0373..., which kilogramsToGallons cuts to
// 659.03 gallons.
constexpr double kGallonsPerKilogram = 0.263614958676879;
constexpr double kExpectedLitresPerKilogram = 1.25;  // console text only
// setStandardFuelLoad sends this to each main tank, so each gets 659.03 gallons.
constexpr double kStandardLoadPerTankKg = 2500;

// Passed unchanged as latitude, longitude, altitude and heading to setAircraftPosition; pitch and
// bank are sent as 0.
constexpr double kRattenbergLatitude = 47.43183333333333;
constexpr double kRattenbergLongitude = 11.939666666666668;
constexpr double kRattenbergAltitudeFt = 9000;
constexpr double kRattenbergHeading = 207;

// Written into InitPosition.airspeed for every position command.
constexpr std::uint32_t kStartAirspeedKnots = 220;
constexpr std::uint32_t kPauseTransmitGroup = 1;  // a priority: see kEventFlagGroupIdIsPriority

// Cut, not rounded, to hundredths.
double kilogramsToGallons(double kilograms) { return std::floor(kilograms * kGallonsPerKilogram * 100) / 100; }

// Concatenates values in the default stream format (6 significant digits).
template <typename... Parts>
std::string line(const Parts&... parts) {
    // Printed with the default format, 47.43183333333333 shows as 47.4318 and 11.939666666666668
    // as 11.9397.
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

}  // namespace

// Returns false without printing anything when not connected. Otherwise it prints firstLine and
// sends eventId to the user aircraft with data 0, and then reports the outcome.
bool SimConnectClient::transmitPauseEvent(std::uint32_t eventId, const char* firstLine, const char* successLine,
                                          const char* failurePrefix) {
    if (!connected()) return false;
    printOut(firstLine);
    const SimResult result = link_->api_.SimConnect_TransmitClientEvent(
        link_->handle_, kUserAircraft, eventId, 0, kPauseTransmitGroup, kEventFlagGroupIdIsPriority);
    // Only negative results count as failures, and the failure line ends with that number; zero
    // and positive results print successLine.
    if (result < 0) {
        printOut(line(failurePrefix, result));
        return false;
    }
    printOut(successLine);
    return true;
}

// The four pause calls differ only in the event they send and the text they print.
bool SimConnectClient::pauseRegular() {
    return transmitPauseEvent(ids::kEventPauseToggle, "[DEBUG] Triggering regular pause (P key equivalent)",
                              "[DEBUG] Pause event sent successfully", "[DEBUG] Pause event failed: ");
}

bool SimConnectClient::unpause() {
    return transmitPauseEvent(ids::kEventPauseOff, "[DEBUG] Force unpause", "[DEBUG] Unpause event sent successfully",
                              "[DEBUG] Unpause event failed: ");
}

bool SimConnectClient::pauseActive() {
    return transmitPauseEvent(ids::kEventActivePauseToggle, "[DEBUG] Triggering active pause (position only)",
                              "[DEBUG] Active pause event sent successfully", "[DEBUG] Active pause event failed: ");
}

bool SimConnectClient::pauseSim() {
    return transmitPauseEvent(ids::kEventSimPauseToggle, "[DEBUG] Triggering sim pause (dev mode)",
                              "[DEBUG] Sim pause event sent successfully", "[DEBUG] Sim pause event failed: ");
}

bool SimConnectClient::setAircraftPosition(double latitude, double longitude, double altitude, double heading) {
    if (!connected()) return false;
    const SimConnectApi& api = link_->api_;
    printOut(line("[DEBUG] Setting aircraft position: ", latitude, ", ", longitude, " at ", altitude,
                  "ft, heading ", heading, "\xC2\xB0"));

    // The definition is added once per client. A failed add leaves the flag false, so the next
    // call tries again.
    if (!positionDefined_) {
        const SimResult result = api.SimConnect_AddToDataDefinition(link_->handle_, ids::kPositionDefinition,
                                                                    "Initial Position", nullptr,
                                                                    kDataTypeInitPosition, 0.0f, kUnusedDatumId);
        if (result < 0) {
            printOut(line("[DEBUG] Failed to create position data definition: ", result));
            return false;
        }
        positionDefined_ = true;
        printOut("[DEBUG] Position data definition created");
    }

    // Zero-initialised first, so any InitPosition field not set below is sent as 0.
    InitPosition position{};
    position.latitude = latitude;
    position.longitude = longitude;
    position.altitude = altitude;
    position.pitch = 0;
    position.bank = 0;
    position.heading = heading;
    position.onGround = 0;
    position.airspeed = kStartAirspeedKnots;
    // Sends the whole InitPosition struct, sizeof position bytes, to the user aircraft.
    const SimResult result = api.SimConnect_SetDataOnSimObject(link_->handle_, ids::kPositionDefinition,
                                                               kUserAircraft, 0, 0, sizeof position, &position);
    if (result < 0) {
        printOut(line("[DEBUG] Position command failed: ", result));
        return false;
    }
    printOut("[DEBUG] Position command sent successfully");
    return true;
}

bool SimConnectClient::positionAtRattenberg() {
    return setAircraftPosition(kRattenbergLatitude, kRattenbergLongitude, kRattenbergAltitudeFt, kRattenbergHeading);
}

// The centre tank is always set to 0 gallons, whatever the two main-tank figures are.
bool SimConnectClient::setFuelDistribution(double leftKg, double rightKg) {
    if (!connected()) return false;
    const SimConnectApi& api = link_->api_;
    double leftGallons = kilogramsToGallons(leftKg);
    double rightGallons = kilogramsToGallons(rightKg);
    double centerGallons = 0.0;

    printOut("[DEBUG] Setting fuel distribution:");
    printOut(line("  Left Main: ", leftKg, " kg (", leftGallons, " gallons, expect ~",
                  leftKg * kExpectedLitresPerKilogram, " L)"));
    printOut(line("  Right Main: ", rightKg, " kg (", rightGallons, " gallons, expect ~",
                  rightKg * kExpectedLitresPerKilogram, " L)"));

    // If any of the three adds fails, the flag stays false and the next call adds all three again,
    // including those that succeeded.
    if (!tanksDefined_) {
        auto define = [&](std::uint32_t id, const char* variable) {
            return api.SimConnect_AddToDataDefinition(link_->handle_, id, variable, "gallons", kDataTypeFloat64,
                                                      0.0f, kUnusedDatumId);
        };
        const SimResult left = define(ids::kLeftTankDefinition, "FUEL TANK LEFT MAIN QUANTITY");
        const SimResult right = define(ids::kRightTankDefinition, "FUEL TANK RIGHT MAIN QUANTITY");
        const SimResult center = define(ids::kCenterTankDefinition, "FUEL TANK CENTER QUANTITY");
        if (left < 0 || right < 0 || center < 0) {
            printOut(line("[DEBUG] Failed to create tank data definitions: ", left, ", ", right, ", ", center));
            return false;
        }
        tanksDefined_ = true;
        printOut("[DEBUG] Tank fuel data definitions created (L/C/R)");
    }

    // Each value is sent by address as one double in gallons; centerGallons stays 0.0.
    auto send = [&](std::uint32_t id, double& gallons) {
        return api.SimConnect_SetDataOnSimObject(link_->handle_, id, kUserAircraft, 0, 0, sizeof gallons, &gallons);
    };
    // All three sends are made before any result is checked, so a failed left send does not stop
    // the right and centre sends.
    const SimResult left = send(ids::kLeftTankDefinition, leftGallons);
    const SimResult right = send(ids::kRightTankDefinition, rightGallons);
    const SimResult center = send(ids::kCenterTankDefinition, centerGallons);
    // Printed before the results are checked, so it appears even when the centre send failed.
    printOut("  Center Tank: 0 kg (0 gallons) - ZEROED");

    if (left >= 0 && right >= 0 && center >= 0) {
        printOut("[DEBUG] Fuel distribution set successfully (L/C/R)");
        return true;
    }
    printOut(line("[DEBUG] Fuel distribution failed: Left=", left, ", Right=", right, ", Center=", center));
    return false;
}

// Checks the connection here as well, so the header line is not printed while disconnected.
bool SimConnectClient::setStandardFuelLoad() {
    if (!connected()) return false;
    printOut("[DEBUG] Setting standard fuel load: 5T total (2.5T per tank)");
    return setFuelDistribution(kStandardLoadPerTankKg, kStandardLoadPerTankKg);
}

}  // namespace simlink

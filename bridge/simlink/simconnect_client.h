#pragma once
// The bridge's one connection to the running simulator: flight data
// definition and stream, message dispatch, aircraft identification and the
// control actions. All simulator calls go through a SimConnectApi table.

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "flight_data.h"
#include "simconnect_api.h"

namespace simlink {

// Identifiers shared by the client's operations.
namespace ids {
inline constexpr std::uint32_t kFlightDataDefinition = 0;
inline constexpr std::uint32_t kPositionDefinition = 100;
inline constexpr std::uint32_t kLeftTankDefinition = 103;
inline constexpr std::uint32_t kRightTankDefinition = 104;
inline constexpr std::uint32_t kCenterTankDefinition = 105;
inline constexpr std::uint32_t kFlightDataRequest = 2;
inline constexpr std::uint32_t kAircraftStateRequest = 3;
inline constexpr std::uint32_t kEventPauseToggle = 4;
inline constexpr std::uint32_t kEventPauseOff = 5;
inline constexpr std::uint32_t kEventActivePauseToggle = 6;
inline constexpr std::uint32_t kEventSimPauseToggle = 7;
inline constexpr std::uint32_t kSystemEventSim = 8;
inline constexpr std::uint32_t kSystemEventQuit = 9;
inline constexpr std::uint32_t kSystemEventPause = 4;
inline constexpr std::uint32_t kSystemEventUnpaused = 5;
inline constexpr std::uint32_t kPauseGroup = 0;
}  // namespace ids

class SimConnectClient {
public:
    // `out` and `err` receive the client's console lines (one flushed line
    // each); they and `api` must outlive the client.
    explicit SimConnectClient(const SimConnectApi& api, std::ostream& out = std::cout, std::ostream& err = std::cerr);
    ~SimConnectClient();
    SimConnectClient(const SimConnectClient&) = delete;
    SimConnectClient& operator=(const SimConnectClient&) = delete;
    SimConnectClient(SimConnectClient&&) = delete;
    SimConnectClient& operator=(SimConnectClient&&) = delete;

    // Assigned by the owner before connect(); any of them may stay empty.
    std::function<void(const FlightData&)> dataCallback;  // dispatch thread
    std::function<void(bool)> connectionCallback;         // main thread
    std::function<void(const std::string&)> errorCallback;
    // Told when the simulator quits (its quit message or "Quit" system event;
    // possibly both, so once or twice). Dispatch thread.
    std::function<void()> quitCallback;

    // Opens the connection and registers the flight data definition and the
    // pause events. True when connected (also when it already was).
    bool connect(const std::string& clientName);
    bool connected() const;

    // Starts the flight-data stream and, 2 s later on a detached thread, asks
    // for the loaded aircraft. stopDataCollection() ends the stream.
    void startDataCollection();
    void stopDataCollection();

    // Drains the simulator's message queue; dispatch thread only.
    void processMessages();
    // Dispatch-thread body: processMessages() every 50 ms while `running`.
    void dispatchLoop(const std::atomic<bool>& running);

    // Aircraft identification. requestAircraftState() waits the aircraft-state
    // delay, then sends the request (normally run on its own thread);
    // handleAircraftState() logs a reply to the diagnostic file and stores the
    // name. aircraftName() is for the dispatch thread.
    void requestAircraftState();
    void handleAircraftState(const RecvSystemState& state);
    std::string aircraftName() const;
    // Tests shorten the 2 s wait before the aircraft-state request.
    void setAircraftStateDelay(std::chrono::milliseconds delay);

    // Control actions: true when the simulator library accepted every request;
    // false at once, silently, while not connected.
    bool pauseRegular();
    bool unpause();
    bool pauseActive();
    bool pauseSim();
    bool setAircraftPosition(double latitude, double longitude, double altitude, double heading);
    bool positionAtRattenberg();
    bool setFuelDistribution(double leftKg, double rightKg);
    bool setStandardFuelLoad();

private:
    // Connection state shared with the detached aircraft-state threads, which
    // may outlive the client; see simconnect_client.cpp.
    struct Link;
    static void runAircraftStateRequest(const std::shared_ptr<Link>& link, std::chrono::milliseconds delay);

    void handleException(const RecvException& exception);
    void handleFlightData(const RecvSimObjectData& message, std::uint32_t messageSize);
    bool transmitPauseEvent(std::uint32_t eventId, const char* firstLine, const char* successLine,
                            const char* failurePrefix);
    void printOut(const std::string& line) const;
    void printErr(const std::string& line) const;

    std::shared_ptr<Link> link_;
    std::string aircraftName_;
    std::chrono::milliseconds aircraftStateDelay_{2000};
    bool positionDefined_ = false;
    bool tanksDefined_ = false;
};

}  // namespace simlink

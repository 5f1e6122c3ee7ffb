/*
 * Drives one simulator connection through the SimConnectApi table held in a shared Link. connect
 * opens the handle, registers the nine-value flight data definition, maps the pause events and
 * subscribes to system events; startDataCollection then starts the stream and spawns a detached
 * aircraft-state thread. processMessages, run every 50 ms by dispatchLoop, drains the queue,
 * checks each message's size before reading its layout, and routes data, exceptions, events and
 * quit notices to the owner's callbacks. The destructor flags closing and closes the handle under
 * the link's mutex, then wakes waiters on the shared link.
 */
#include "simconnect_client.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <thread>

#include "client_link.h"

namespace simlink {

namespace {

// Pairs a client event id with the simulator name it is mapped or subscribed to.
struct ClientEvent {
    std::uint32_t id;
    const char* simEvent;
};
constexpr std::array<ClientEvent, 4> kPauseEvents{{
    {ids::kEventPauseToggle, "PAUSE_TOGGLE"},
    {ids::kEventPauseOff, "PAUSE_OFF"},
    {ids::kEventActivePauseToggle, "ACTIVE_PAUSE_TOGGLE"},
    {ids::kEventSimPauseToggle, "SIM_PAUSE_TOGGLE"},
}};
constexpr std::array<ClientEvent, 4> kSystemEvents{{
    {ids::kSystemEventSim, "Sim"},
    {ids::kSystemEventQuit, "Quit"},
    {ids::kSystemEventPause, "Pause"},
    {ids::kSystemEventUnpaused, "Unpaused"},
}};

// Pause between queue drains, so a message can wait up to about 50 ms before it is handled.
constexpr auto kDispatchInterval = std::chrono::milliseconds(50);

}  // namespace

// The link is shared so that detached aircraft-state threads keep the connection state alive even
// after the client is destroyed.
SimConnectClient::SimConnectClient(const SimConnectApi& api, std::ostream& out, std::ostream& err)
    : link_(std::make_shared<Link>(api, out, err)) {}

// closing_ is set and the handle cleared under the same mutex that guards them, and only then is
// wake_ notified, so anything waiting on the shared link sees the shutdown.
SimConnectClient::~SimConnectClient() {
    bool disconnected = false;
    {
        std::lock_guard lock(link_->mutex_);
        link_->closing_ = true;
        if (link_->connected_ && link_->handle_ != nullptr) {
            link_->api_.SimConnect_Close(link_->handle_);
            link_->handle_ = nullptr;
            disconnected = true;
        }
        link_->connected_ = false;
    }
    link_->wake_.notify_all();
    // The callback and message come only when a live handle was actually closed, so destroying a
    // client that never connected is silent.
    if (disconnected) {
        if (connectionCallback) connectionCallback(false);
        printOut("Disconnected from MSFS SimConnect");
    }
}

bool SimConnectClient::connected() const { return link_->connected_; }

bool SimConnectClient::connect(const std::string& clientName) {
    // Returning early keeps a second connect from opening another handle.
    if (connected()) return true;

    const SimConnectApi& api = link_->api_;
    SimHandle handle = nullptr;
    if (api.SimConnect_Open(&handle, clientName.c_str(), nullptr, 0, nullptr, 0) != kSimOk) {
        if (errorCallback) errorCallback("Failed to connect to MSFS SimConnect");
        return false;
    }
    {
        // Published under the mutex because detached threads read the handle through the shared
        // link.
        std::lock_guard lock(link_->mutex_);
        link_->handle_ = handle;
        link_->connected_ = true;
    }

    // Results are not checked here: a rejected step comes back later as an
    // exception message.
    for (const FlightDatum& datum : kFlightDatums) {
        // Registration order is the order of the float64 values in each data message, which
        // handleFlightData copies into kFlightDatums order.
        api.SimConnect_AddToDataDefinition(handle, ids::kFlightDataDefinition, datum.variable, datum.unit,
                                           kDataTypeFloat64, 0.0f, kUnusedDatumId);
    }
    printOut("[DEBUG] Minimal data definition (9 variables) - testing live data restoration");

    // Every pause event is mapped first, then all four join ids::kPauseGroup, whose priority is
    // set to highest.
    for (const ClientEvent& event : kPauseEvents) {
        api.SimConnect_MapClientEventToSimEvent(handle, event.id, event.simEvent);
    }
    for (const ClientEvent& event : kPauseEvents) {
        api.SimConnect_AddClientEventToNotificationGroup(handle, ids::kPauseGroup, event.id, 0);
    }
    api.SimConnect_SetNotificationGroupPriority(handle, ids::kPauseGroup, kGroupPriorityHighest);
    for (const ClientEvent& event : kSystemEvents) {
        api.SimConnect_SubscribeToSystemEvent(handle, event.id, event.simEvent);
    }
    printOut("[DEBUG] Pause control events mapped with input groups");

    if (connectionCallback) connectionCallback(true);
    printOut("Connected to MSFS SimConnect");
    return true;
}

void SimConnectClient::startDataCollection() {
    if (!connected()) return;
    // Per visual frame with the changed flag, so a sample arrives only on frames where a value
    // changed.
    const SimResult result = link_->api_.SimConnect_RequestDataOnSimObject(
        link_->handle_, ids::kFlightDataRequest, ids::kFlightDataDefinition, kUserAircraft, kPeriodVisualFrame,
        kDataRequestFlagChanged, 0, 0, 0);
    if (result != kSimOk) {
        if (errorCallback) errorCallback("Failed to start data collection: " + std::to_string(result));
        return;
    }
    printOut("[OK] Data collection started at 5Hz");
    // The thread receives its own copy of link_ and the delay, not this, so it may outlive the
    // client.
    std::thread(runAircraftStateRequest, link_, aircraftStateDelay_).detach();
    printOut("[OK] Aircraft detection diagnostic mode enabled");
}

void SimConnectClient::stopDataCollection() {
    if (!connected()) return;
    // The same request and definition ids with kPeriodNever end the stream; the result is not
    // checked.
    link_->api_.SimConnect_RequestDataOnSimObject(link_->handle_, ids::kFlightDataRequest,
                                                  ids::kFlightDataDefinition, kUserAircraft, kPeriodNever, 0, 0, 0,
                                                  0);
}

void SimConnectClient::processMessages() {
    if (!connected()) return;
    for (;;) {
        RecvHeader* message = nullptr;
        std::uint32_t size = 0;
        // A negative result or a null message means the queue is empty, which ends the drain.
        if (link_->api_.SimConnect_GetNextDispatch(link_->handle_, &message, &size) < 0 || message == nullptr) {
            return;
        }
        // A message too short for the fields read is skipped rather than read
        // past its end.
        if (size < sizeof(RecvHeader)) continue;
        switch (message->id) {
        case kRecvException:
            if (size >= sizeof(RecvException)) handleException(*reinterpret_cast<const RecvException*>(message));
            break;
        case kRecvEvent:
            if (size >= sizeof(RecvEvent)) {
                const auto eventId = reinterpret_cast<const RecvEvent*>(message)->eventId;
                if (eventId == ids::kSystemEventPause) printOut("Simulator paused");
                if (eventId == ids::kSystemEventUnpaused) printOut("Simulator unpaused");
                // The "Quit" system event and a kRecvQuit message may both arrive, so quitCallback
                // can run twice.
                if (eventId == ids::kSystemEventQuit && quitCallback) quitCallback();
            }
            break;
        case kRecvQuit:
            if (quitCallback) quitCallback();
            break;
        case kRecvSimObjectData:
            // Only the fixed fields are required here; handleFlightData checks that the data area
            // is long enough.
            if (size >= kSimObjectDataAreaOffset) {
                handleFlightData(*reinterpret_cast<const RecvSimObjectData*>(message), size);
            }
            break;
        case kRecvSystemState:
            if (size >= kSystemStatePathOffset) {
                const auto& state = *reinterpret_cast<const RecvSystemState*>(message);
                if (state.requestId == ids::kAircraftStateRequest) {
                    printOut("[DIAG] Received aircraft system state");
                    handleAircraftState(state);
                }
            }
            break;
        default:
            break;
        }
    }
}

void SimConnectClient::handleFlightData(const RecvSimObjectData& message, std::uint32_t messageSize) {
    if (message.requestId != ids::kFlightDataRequest) {
        printOut("[DEBUG] Received unknown data request ID: " + std::to_string(message.requestId));
        return;
    }
    // Needs 40 + 9 × 8 = 112 bytes; a shorter message is dropped without a report.
    if (messageSize < kSimObjectDataAreaOffset + kFlightDataBytes) return;
    std::array<double, kFlightDatumCount> values{};
    // Copied byte-wise because the packed message gives its doubles no alignment.
    std::memcpy(values.data(), reinterpret_cast<const unsigned char*>(&message) + kSimObjectDataAreaOffset,
                kFlightDataBytes);
    // aircraftName_ is empty until an aircraft-state reply has named the aircraft.
    FlightData data = flightDataFromValues(values, aircraftName_);
    // Steady-clock nanoseconds, so timestamps only order and space samples and never give wall
    // time.
    data.timestamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (dataCallback) dataCallback(data);
}

void SimConnectClient::handleException(const RecvException& exception) {
    const std::uint32_t code = exception.exception;
    // Only a name or id that was not recognised, or an event mapped twice:
    // expected, and not worth reporting.
    if (code == exception::kUnrecognizedId || code == exception::kNameUnrecognized ||
        code == exception::kEventIdDuplicate) {
        return;
    }
    // Every other code goes to both errorCallback and stderr.
    const std::string text = "SimConnect Exception: " + std::to_string(code);
    if (errorCallback) errorCallback(text);
    printErr(text);
}

void SimConnectClient::dispatchLoop(const std::atomic<bool>& running) {
    // running is checked once per cycle, so a stop takes effect only after the current drain and
    // sleep.
    while (running) {
        processMessages();
        std::this_thread::sleep_for(kDispatchInterval);
    }
}

void SimConnectClient::printOut(const std::string& line) const { link_->print(link_->out_, line); }
void SimConnectClient::printErr(const std::string& line) const { link_->print(link_->err_, line); }

}  // namespace simlink

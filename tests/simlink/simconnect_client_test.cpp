/*
 * Tests the client's connection lifetime, data streaming, delayed aircraft-state request and
 * message dispatch against the fake table. Connect is checked call by call, and the failure tests
 * show that a client which never connected reaches the table only for its failed Open and prints
 * nothing. Messages are queued on the fake and drained with processMessages or dispatchLoop. Their
 * effects are read through callbacks, the console capture and the recorded dispatch calls. Tests
 * of the delayed request wait with waitForCalls and waitForOutLines, because that request and its
 * output come from another thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "client_fixture.h"

namespace simlink::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;
using NamedCall = std::pair<std::string, Args>;

// Drops the payloads, so call lists can be compared as (name, arguments) pairs.
std::vector<NamedCall> namedCalls(const std::vector<FakeCall>& calls) {
    std::vector<NamedCall> named;
    for (const FakeCall& call : calls) named.emplace_back(call.function, call.args);
    return named;
}

// Nine values in the order flightDataFromValues reads them. Index 6, sim on ground, is 1.0, so
// records built from this sample are paused.
const std::vector<double> kSample{1500.5, 110.25, 108.0, 271.5, -650.0, 53.75, 1.0, 47.26, 11.34};

TEST_F(ClientTest, ConnectMakesTheDefinitionAndEventsInOrder) {
    std::string outputAtCallback;
    std::vector<bool> told;
    // Captures the console at the moment of the callback, to check what had been printed before
    // it.
    client_->connectionCallback = [&](bool up) {
        told.push_back(up);
        outputAtCallback = out_.text();
    };

    ASSERT_TRUE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_TRUE(client_->connected());

    const std::string add = "SimConnect_AddToDataDefinition";
    const std::string map = "SimConnect_MapClientEventToSimEvent";
    const std::string group = "SimConnect_AddClientEventToNotificationGroup";
    const std::string subscribe = "SimConnect_SubscribeToSystemEvent";
    // In exact order: nine data definitions on ID 0, four pause events mapped to IDs 4 to 7 and
    // added to group 0, the group priority, then four system subscriptions. The "Pause" and
    // "Unpaused" subscriptions reuse event IDs 4 and 5.
    const std::vector<NamedCall> expected{
        {"SimConnect_Open", {"MSFS Velkor Tracker", "null", "0", "null", "0"}},
        {add, {"0", "PLANE ALTITUDE", "feet", "4", "0", "4294967295"}},
        {add, {"0", "AIRSPEED INDICATED", "knots", "4", "0", "4294967295"}},
        {add, {"0", "GPS GROUND SPEED", "knots", "4", "0", "4294967295"}},
        {add, {"0", "PLANE HEADING DEGREES MAGNETIC", "degrees", "4", "0", "4294967295"}},
        {add, {"0", "VERTICAL SPEED", "feet per minute", "4", "0", "4294967295"}},
        {add, {"0", "FUEL TOTAL QUANTITY", "gallons", "4", "0", "4294967295"}},
        {add, {"0", "SIM ON GROUND", "bool", "4", "0", "4294967295"}},
        {add, {"0", "PLANE LATITUDE", "degrees", "4", "0", "4294967295"}},
        {add, {"0", "PLANE LONGITUDE", "degrees", "4", "0", "4294967295"}},
        {map, {"4", "PAUSE_TOGGLE"}},
        {map, {"5", "PAUSE_OFF"}},
        {map, {"6", "ACTIVE_PAUSE_TOGGLE"}},
        {map, {"7", "SIM_PAUSE_TOGGLE"}},
        {group, {"0", "4", "0"}},
        {group, {"0", "5", "0"}},
        {group, {"0", "6", "0"}},
        {group, {"0", "7", "0"}},
        {"SimConnect_SetNotificationGroupPriority", {"0", "1"}},
        {subscribe, {"8", "Sim"}},
        {subscribe, {"9", "Quit"}},
        {subscribe, {"4", "Pause"}},
        {subscribe, {"5", "Unpaused"}},
    };
    EXPECT_THAT(namedCalls(fake_.calls()), ElementsAreArray(expected));
    EXPECT_THAT(outLines(), ElementsAre("[DEBUG] Minimal data definition (9 variables) - testing live data restoration",
                                        "[DEBUG] Pause control events mapped with input groups",
                                        "Connected to MSFS SimConnect"));
    EXPECT_THAT(told, ElementsAre(true));
    // The callback runs after the two setup lines and before the connected line.
    EXPECT_THAT(linesOf(outputAtCallback), ElementsAre(outLines()[0], outLines()[1]));
    EXPECT_THAT(errLines(), IsEmpty());
    // Destruction calls connectionCallback, so the client must go before the captured locals do.
    client_.reset();  // its callback touches this test's locals
}

// Failed definitions and subscriptions are ignored; only Open decides the result of connect.
TEST_F(ClientTest, RejectedSetupStepsDoNotFailTheConnect) {
    fake_.setResult("SimConnect_AddToDataDefinition", kSimFail);
    fake_.setResult("SimConnect_SubscribeToSystemEvent", kSimFail);
    EXPECT_TRUE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_TRUE(client_->connected());
}

// A second connect while connected returns true without any call, output or callback.
TEST_F(ClientTest, SecondConnectDoesNothing) {
    int callbacks = 0;
    client_->connectionCallback = [&](bool) { ++callbacks; };
    connect();
    callbacks = 0;
    EXPECT_TRUE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_THAT(fake_.calls(), IsEmpty());
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(callbacks, 0);
    client_.reset();  // its callback touches this test's locals
}

// Only the Open failure reaches errorCallback. The queued data message is never handed to
// dataCallback, because no dispatch call is made while not connected.
TEST_F(ClientTest, FailedConnectIsSilentAndEveryLaterCallReturnsAtOnce) {
    std::vector<std::string> errors;
    int connectionCallbacks = 0;
    client_->errorCallback = [&](const std::string& text) { errors.push_back(text); };
    client_->connectionCallback = [&](bool) { ++connectionCallbacks; };
    client_->dataCallback = [&](const FlightData&) { ADD_FAILURE() << "no data while not connected"; };
    fake_.setResult("SimConnect_Open", kSimFail);
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, kSample));

    EXPECT_FALSE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_FALSE(client_->connected());
    EXPECT_THAT(errors, ElementsAre("Failed to connect to MSFS SimConnect"));
    EXPECT_EQ(fake_.calls().size(), 1u);

    client_->startDataCollection();
    client_->stopDataCollection();
    client_->processMessages();
    EXPECT_FALSE(client_->pauseRegular());
    EXPECT_FALSE(client_->positionAtRattenberg());
    EXPECT_FALSE(client_->setStandardFuelLoad());
    client_.reset();

    // Destruction issues no Close after a failed Open either.
    EXPECT_EQ(fake_.calls().size(), 1u) << "only the failed open";
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(connectionCallbacks, 0);
}

// The queue fails only the first Open, and that failure leaves the client able to connect again.
TEST_F(ClientTest, ConnectMayBeTriedAgainAfterAFailure) {
    fake_.queueResults("SimConnect_Open", {kSimFail});
    EXPECT_FALSE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_TRUE(client_->connect("MSFS Velkor Tracker"));
    EXPECT_TRUE(client_->connected());
}

// Destroying a connected client closes the connection, reports false to the callback and prints
// one line.
TEST_F(ClientTest, DestructionClosesTellsTheOwnerAndPrints) {
    std::vector<bool> told;
    client_->connectionCallback = [&](bool up) { told.push_back(up); };
    connect();
    told.clear();
    client_.reset();
    EXPECT_THAT(namedCalls(fake_.calls()), ElementsAre(NamedCall{"SimConnect_Close", {}}));
    EXPECT_THAT(told, ElementsAre(false));
    EXPECT_THAT(outLines(), ElementsAre("Disconnected from MSFS SimConnect"));
}

TEST_F(ClientTest, DestroyingANeverConnectedClientDoesNothing) {
    int callbacks = 0;
    client_->connectionCallback = [&](bool) { ++callbacks; };
    client_.reset();
    EXPECT_THAT(fake_.calls(), IsEmpty());
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(out_.text(), "");
}

// A zero delay makes the state request fire without waiting. Start requests ID 2 on definition 0,
// and stop sends the same request with its period and flag arguments zeroed.
TEST_F(ClientTest, StartAndStopDataCollectionRequestTheStream) {
    client_->setAircraftStateDelay(std::chrono::milliseconds(0));
    connect();
    client_->startDataCollection();
    client_->stopDataCollection();
    EXPECT_THAT(namedCalls(fake_.calls("SimConnect_RequestDataOnSimObject")),
                ElementsAre(NamedCall{"SimConnect_RequestDataOnSimObject", {"2", "0", "0", "2", "1", "0", "0", "0"}},
                            NamedCall{"SimConnect_RequestDataOnSimObject", {"2", "0", "0", "0", "0", "0", "0", "0"}}));
    EXPECT_THAT(outLines(), ::testing::IsSupersetOf({"[OK] Data collection started at 5Hz",
                                                      "[OK] Aircraft detection diagnostic mode enabled"}));
}

// Each start schedules its own delayed request, so two starts give two requests for ID 3,
// "AircraftLoaded".
TEST_F(ClientTest, EachStartPrintsAndStartsOneDelayedRequest) {
    client_->setAircraftStateDelay(std::chrono::milliseconds(20));
    connect();
    client_->startDataCollection();
    client_->startDataCollection();
    ASSERT_TRUE(fake_.waitForCalls("SimConnect_RequestSystemState", 2, std::chrono::seconds(5)));
    EXPECT_THAT(namedCalls(fake_.calls("SimConnect_RequestSystemState")),
                ElementsAre(NamedCall{"SimConnect_RequestSystemState", {"3", "AircraftLoaded"}},
                            NamedCall{"SimConnect_RequestSystemState", {"3", "AircraftLoaded"}}));
    const auto lines = outLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[OK] Data collection started at 5Hz"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[OK] Aircraft detection diagnostic mode enabled"), 2);
}

// kSimFail is reported as a signed decimal. In this case nothing is printed and no delayed request
// follows.
TEST_F(ClientTest, FailedStartReportsTheSignedCodeAndStartsNoRequest) {
    std::vector<std::string> errors;
    client_->errorCallback = [&](const std::string& text) { errors.push_back(text); };
    client_->setAircraftStateDelay(std::chrono::milliseconds(0));
    connect();
    fake_.setResult("SimConnect_RequestDataOnSimObject", kSimFail);
    client_->startDataCollection();
    EXPECT_THAT(errors, ElementsAre("Failed to start data collection: -2147467259"));
    // Waits 200 ms and expects to see no state request.
    EXPECT_FALSE(fake_.waitForCalls("SimConnect_RequestSystemState", 1, std::chrono::milliseconds(200)));
    EXPECT_EQ(out_.text(), "");
}

// The queued results make the first delayed request succeed and the second fail with -5, and each
// prints its own result.
TEST_F(ClientTest, DelayedRequestWaitsThenReportsItsResult) {
    const auto delay = std::chrono::milliseconds(150);
    client_->setAircraftStateDelay(delay);
    connect();
    fake_.queueResults("SimConnect_RequestSystemState", {kSimOk, -5});

    const auto started = std::chrono::steady_clock::now();
    client_->startDataCollection();
    ASSERT_TRUE(fake_.waitForCalls("SimConnect_RequestSystemState", 1, std::chrono::seconds(5)));
    // Measured from before the start, so this bounds the thread's wait from below.
    EXPECT_GE(std::chrono::steady_clock::now() - started, delay);
    // The thread prints its result line after the call returns.
    waitForOutLines(4);

    client_->startDataCollection();
    ASSERT_TRUE(fake_.waitForCalls("SimConnect_RequestSystemState", 2, std::chrono::seconds(5)));
    // Eight lines: two per start, printed on the caller's thread, and two per request, printed on
    // the delay thread.
    waitForOutLines(8);
    EXPECT_THAT(outLines(), ElementsAre("[OK] Data collection started at 5Hz",
                                        "[OK] Aircraft detection diagnostic mode enabled",
                                        "[DEBUG] Requesting aircraft system state...",
                                        "[DEBUG] Aircraft system state request sent successfully",
                                        "[OK] Data collection started at 5Hz",
                                        "[OK] Aircraft detection diagnostic mode enabled",
                                        "[DEBUG] Requesting aircraft system state...",
                                        "[DEBUG] Aircraft system state request failed: -5"));
}

// Destroying the client before the delay has passed cancels the request. No call and no further
// output appear within twice the delay.
TEST_F(ClientTest, DelayedRequestOfADestroyedClientDoesNothing) {
    client_->setAircraftStateDelay(std::chrono::milliseconds(300));
    connect();
    client_->startDataCollection();
    client_.reset();
    const std::string outputAtDestruction = out_.text();
    EXPECT_FALSE(fake_.waitForCalls("SimConnect_RequestSystemState", 1, std::chrono::milliseconds(600)));
    EXPECT_EQ(out_.text(), outputAtDestruction);
}

// Each data message for request 2 becomes one record, passed to dataCallback in arrival order. The
// title and type are the ones aircraftLabel gives for an empty name, and the timestamp is in
// steady-clock nanoseconds.
TEST_F(ClientTest, FlightDataMessagesBecomeRecordsInArrivalOrder) {
    std::vector<FlightData> records;
    client_->dataCallback = [&](const FlightData& data) { records.push_back(data); };
    connect();
    std::vector<double> second = kSample;
    second[0] = 1600.0;
    second[6] = 0.0;
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, kSample));
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, second));
    client_->processMessages();

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].altitude, 1500.5);
    EXPECT_EQ(records[0].indicated_altitude, 1500.5);
    EXPECT_EQ(records[0].longitude, 11.34);
    EXPECT_TRUE(records[0].is_paused);
    EXPECT_EQ(records[0].aircraft_title, "MSFS 2024 Aircraft");
    EXPECT_EQ(records[0].aircraft_type, "Connected");
    EXPECT_EQ(records[1].altitude, 1600.0);
    EXPECT_FALSE(records[1].is_paused);
    // Uses the same clock and unit as the timestamps it is compared with.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    EXPECT_GT(records[0].timestamp, 0);
    EXPECT_LE(records[0].timestamp, records[1].timestamp);
    EXPECT_LE(records[1].timestamp, now);
    EXPECT_EQ(out_.text(), "");
}

// Messages with no receiver or no handling are consumed without output. A data message too short
// for nine values is dropped, and the system-state reply for request 5 leaves aircraftName empty.
TEST_F(ClientTest, MessagesWithoutAReceiverAreConsumedSilently) {
    connect();
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, kSample));  // no dataCallback
    fake_.queueMessage(FakeSimConnect::systemStateMessage(5, 0, 0, "C:\\a\\b\\c.cfg"));
    fake_.queueMessage(FakeSimConnect::headerOnlyMessage(kRecvOpen));
    fake_.queueMessage(FakeSimConnect::headerOnlyMessage(kRecvQuit));
    fake_.queueMessage(FakeSimConnect::headerOnlyMessage(kRecvNull));
    // Cut short: one value where nine belong.
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, {1.0}));
    client_->processMessages();
    EXPECT_EQ(fake_.calls("SimConnect_GetNextDispatch").size(), 7u) << "six messages and the empty queue";
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "");
    EXPECT_EQ(client_->aircraftName(), "");
}

// A data message for an unrecognized request ID is printed with the ID as an unsigned decimal.
TEST_F(ClientTest, UnknownDataRequestIsReported) {
    connect();
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(4000000000u, kSample));
    client_->processMessages();
    EXPECT_THAT(outLines(), ElementsAre("[DEBUG] Received unknown data request ID: 4000000000"));
}

// Event 4 prints paused and event 5 prints unpaused whatever their data, while IDs 6 to 9 print
// nothing.
TEST_F(ClientTest, PauseEventsPrintWhateverTheirDataOthersAreSilent) {
    connect();
    for (std::uint32_t id : {6u, 7u, 8u, 9u, 4u, 5u}) fake_.queueMessage(FakeSimConnect::eventMessage(id, 0));
    fake_.queueMessage(FakeSimConnect::eventMessage(4, 1));
    fake_.queueMessage(FakeSimConnect::eventMessage(5, 77));
    client_->processMessages();
    EXPECT_THAT(outLines(),
                ElementsAre("Simulator paused", "Simulator unpaused", "Simulator paused", "Simulator unpaused"));
}

// quitCallback fires once for the Quit system event (ID 9) and once for a quit message; no other
// event or message triggers it.
TEST_F(ClientTest, QuitMessageAndQuitEventAreReportedOthersAreNot) {
    int quits = 0;
    client_->quitCallback = [&] { ++quits; };
    connect();
    for (std::uint32_t id : {4u, 5u, 6u, 7u, 8u}) fake_.queueMessage(FakeSimConnect::eventMessage(id, 0));
    fake_.queueMessage(FakeSimConnect::headerOnlyMessage(kRecvOpen));
    client_->processMessages();
    EXPECT_EQ(quits, 0);
    fake_.queueMessage(FakeSimConnect::eventMessage(9, 0));  // the "Quit" system event
    fake_.queueMessage(FakeSimConnect::headerOnlyMessage(kRecvQuit));
    client_->processMessages();
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(client_->connected()) << "the owner ends the connection, not the client";
}

// Exceptions 3, 7 and 9 are dropped. Every other code goes to errorCallback and to the error
// stream as an unsigned decimal.
TEST_F(ClientTest, ExceptionsOtherThanThreeSevenAndNineAreReported) {
    std::vector<std::string> errors;
    client_->errorCallback = [&](const std::string& text) { errors.push_back(text); };
    connect();
    for (std::uint32_t code : {3u, 7u, 9u, 1u, 31u, 4294967295u}) {
        fake_.queueMessage(FakeSimConnect::exceptionMessage(code));
    }
    client_->processMessages();
    EXPECT_THAT(errors, ElementsAre("SimConnect Exception: 1", "SimConnect Exception: 31",
                                    "SimConnect Exception: 4294967295"));
    EXPECT_THAT(errLines(), ElementsAreArray(errors));
    EXPECT_EQ(out_.text(), "");
}

TEST_F(ClientTest, DispatchLoopDrainsUntilStopped) {
    std::atomic<bool> running{false};
    connect();
    // With the flag false on entry, the loop returns before making any dispatch call.
    client_->dispatchLoop(running);  // flag tested before the first cycle
    EXPECT_THAT(fake_.calls(), IsEmpty());

    std::atomic<int> samples{0};
    client_->dataCallback = [&](const FlightData&) { ++samples; };
    running = true;
    std::thread dispatcher([&] { client_->dispatchLoop(running); });
    fake_.queueMessage(FakeSimConnect::simObjectDataMessage(2, kSample));
    // Waits for three dispatch calls, so the loop has cycled more than once while the message was
    // queued.
    const bool drained = fake_.waitForCalls("SimConnect_GetNextDispatch", 3, std::chrono::seconds(5));
    // Clearing the flag ends the loop, and join waits for it to return before the count is read.
    running = false;
    dispatcher.join();
    EXPECT_TRUE(drained);
    EXPECT_EQ(samples.load(), 1);
}

}  // namespace
}  // namespace simlink::testing

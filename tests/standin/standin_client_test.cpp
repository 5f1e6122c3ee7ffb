// The client library against a stand-in running in the same process.

#include "standin_fixture.h"

#include "socket.h"
#include "wire_protocol.h"

#include <atomic>
#include <cmath>

namespace standin::test {
namespace {

TEST(StandinOpen, FailsWhenNothingListens) {
    std::uint16_t freePort = 0;
    {
        // Take a free port, then let it go: nothing listens there any more.
        const net::Socket probe = net::listenOn("127.0.0.1", 0);
        freePort = net::localPort(probe);
    }
    const std::string address = "127.0.0.1:" + std::to_string(freePort);
    ::setenv("VELKOR_SIM_ADDRESS", address.c_str(), 1);
    const auto& client = clientApi();
    // The handle starts out non-null, so the check below shows that a failed Open writes nullptr
    // to it and does not leave the old value.
    simlink::SimHandle handle = reinterpret_cast<simlink::SimHandle>(0x1);
    // The port is closed, so the connection is refused and Open returns a negative result.
    EXPECT_LT(client.SimConnect_Open(&handle, "nobody home", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(handle, nullptr);
    // Calls on a handle that never opened fail instead of crashing.
    simlink::RecvHeader* message = nullptr;
    std::uint32_t size = 0;
    EXPECT_LT(client.SimConnect_GetNextDispatch(handle, &message, &size), 0);
    EXPECT_LT(client.SimConnect_RequestSystemState(handle, 3, "AircraftLoaded"), 0);
}

// Only host:port opens, with a port from 1 to 65535 written in digits alone: 0, 70000, "7x", a
// missing port and a missing host all fail.
TEST_F(StandinTest, AddressComesFromTheEnvironment) {
    startServer();
    const std::string port = std::to_string(server_->port());
    struct Case {
        std::string address;
        bool opens;
    };
    const std::vector<Case> cases{
        {"localhost:" + port, true}, {"127.0.0.1:" + port, true}, {"127.0.0.1", false},       {"127.0.0.1:", false},
        {":" + port, false},         {"127.0.0.1:0", false},      {"127.0.0.1:70000", false}, {"127.0.0.1:7x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ::setenv("VELKOR_SIM_ADDRESS", c.address.c_str(), 1);
        simlink::SimHandle h = nullptr;
        const simlink::SimResult r = api_.SimConnect_Open(&h, "address test", nullptr, 0, nullptr, 0);
        // The result and the handle must agree: a refused address leaves h null, so Close is
        // skipped for it.
        EXPECT_EQ(r == simlink::kSimOk, c.opens);
        EXPECT_EQ(h != nullptr, c.opens);
        if (h != nullptr) api_.SimConnect_Close(h);
    }
}

TEST_F(StandinTest, OpenHandsOutTheGreetingFirst) {
    startServer();
    const simlink::SimHandle h = open();
    ASSERT_NE(h, nullptr);
    simlink::RecvHeader* message = nullptr;
    std::uint32_t size = 0;
    // The first dispatch after Open is the open reply, kRecvOpen.
    ASSERT_EQ(api_.SimConnect_GetNextDispatch(h, &message, &size), simlink::kSimOk);
    EXPECT_EQ(message->id, simlink::kRecvOpen);
    // Nothing else was asked for, so nothing else waits.
    EXPECT_LT(api_.SimConnect_GetNextDispatch(h, &message, &size), 0);
}

TEST_F(StandinTest, StreamsTheNineValuesInDatumOrderAtTheFrameRate) {
    // The values checked below rest on the eastbound route's first leg: 5000 ft at 200 kt
    // indicated, 2 degrees east variation and 210 gallons, at 50 frames a second.
    startServer(eastbound(), 50);
    const simlink::SimHandle h = open();
    defineFlightData(h);
    // A second definition reads altitude in metres.
    ASSERT_EQ(api_.SimConnect_AddToDataDefinition(h, 1, "PLANE ALTITUDE", "meters", simlink::kDataTypeFloat64, 0.0f,
                                                  simlink::kUnusedDatumId),
              simlink::kSimOk);
    requestFlightData(h);
    // Request 7 reads definition 1 every frame; the loop below sorts its samples into metres.
    ASSERT_EQ(api_.SimConnect_RequestDataOnSimObject(h, 7, 1, 0, simlink::kPeriodVisualFrame, 0, 0, 0, 0),
              simlink::kSimOk);

    // The first sample shows that the stream runs, and gives a longitude to compare with a second
    // of flight later.
    const auto first = nextSample(h);
    ASSERT_TRUE(first);
    const auto messages = collect(h, 1000ms);
    std::vector<Message> flight;
    std::vector<Message> metres;
    for (const Message& m : messages) {
        if (m.id() != simlink::kRecvSimObjectData) continue;
        (m.as<simlink::RecvSimObjectData>().requestId == 2 ? flight : metres).push_back(m);
    }
    // 50 frames a second; generous bounds for a loaded machine.
    EXPECT_GE(flight.size(), 25u);
    EXPECT_LE(flight.size(), 60u);

    const Message& sample = flight.back();
    const auto head = sample.as<simlink::RecvSimObjectData>();
    // 40 bytes of header plus nine 8-byte doubles, 72 bytes.
    EXPECT_EQ(head.size, 40u + 72u);
    EXPECT_EQ(head.defineId, 0u);
    EXPECT_EQ(head.defineCount, 9u);
    const std::vector<double> v = sample.doubles();
    ASSERT_EQ(v.size(), 9u);
    EXPECT_LT(v[0], 5000.0);  // altitude: descending from 5000 ft
    EXPECT_GT(v[0], 4900.0);
    EXPECT_NEAR(v[1], 200.0, 1e-9);       // indicated airspeed
    EXPECT_NEAR(v[2], 200.0 * 1.1, 1.0);  // ground speed: true airspeed at about 5000 ft
    EXPECT_NEAR(v[3], 88.0, 0.01);        // magnetic heading: track 090, variation 2 E
    EXPECT_LT(v[4], -20.0);               // vertical speed: 2000 ft over 300 nm at 220 kt,
    EXPECT_GT(v[4], -30.0);               // about -24 feet per minute
    EXPECT_NEAR(v[5], 210.0, 0.1);        // fuel total: 100 + 100 + 10
    EXPECT_EQ(v[6], 0.0);                 // airborne
    EXPECT_NEAR(v[7], 0.0, 1e-6);         // latitude
    EXPECT_GT(v[8], 0.0);                 // longitude: moving east
    EXPECT_GT(v[8], first->doubles()[8]);

    ASSERT_FALSE(metres.empty());
    // Dividing by 0.3048 metres per foot converts back to feet; the 5 ft tolerance allows for
    // samples from different frames.
    EXPECT_NEAR(metres.back().doubles()[0] / 0.3048, v[0], 5.0);
}

TEST_F(StandinTest, PauseSilencesOnlyChangedStreamAndRaisesEvents) {
    startServer();
    const simlink::SimHandle h = open();
    defineFlightData(h);
    // The bridge's pause wiring: client events 4..7, system events 8, 9, 4, 5.
    ASSERT_EQ(api_.SimConnect_MapClientEventToSimEvent(h, 4, "PAUSE_TOGGLE"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_MapClientEventToSimEvent(h, 5, "PAUSE_OFF"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_MapClientEventToSimEvent(h, 6, "ACTIVE_PAUSE_TOGGLE"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_MapClientEventToSimEvent(h, 7, "SIM_PAUSE_TOGGLE"), simlink::kSimOk);
    // Group 0 gathers the four mapped pause events, so the one priority set on it covers them all.
    for (std::uint32_t e = 4; e <= 7; ++e) {
        ASSERT_EQ(api_.SimConnect_AddClientEventToNotificationGroup(h, 0, e, 0), simlink::kSimOk);
    }
    ASSERT_EQ(api_.SimConnect_SetNotificationGroupPriority(h, 0, simlink::kGroupPriorityHighest), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(h, 8, "Sim"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(h, 9, "Quit"), simlink::kSimOk);
    // The system event ids reuse 4 and 5 for Pause and Unpaused, so the RecvEvent checks below
    // expect 4 on pause and 5 on unpause, whichever route caused them.
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(h, 4, "Pause"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(h, 5, "Unpaused"), simlink::kSimOk);
    // A second stream without the changed flag keeps coming while paused.
    ASSERT_EQ(api_.SimConnect_RequestDataOnSimObject(h, 11, 0, 0, simlink::kPeriodVisualFrame, 0, 0, 0, 0),
              simlink::kSimOk);
    // This is the stream with the changed flag, the one that pause must silence.
    requestFlightData(h);
    ASSERT_TRUE(nextSample(h));

    struct Case {
        std::uint32_t pauseEvent;
        const char* what;
    };
    for (const Case& c : {Case{4, "regular pause"}, Case{6, "active pause"}, Case{7, "sim pause"}}) {
        SCOPED_TRACE(c.what);
        // The group argument carries kGroupPriorityHighest, which kEventFlagGroupIdIsPriority
        // marks as a priority and not as a group id.
        ASSERT_EQ(api_.SimConnect_TransmitClientEvent(h, 0, c.pauseEvent, 0, simlink::kGroupPriorityHighest,
                                                      simlink::kEventFlagGroupIdIsPriority),
                  simlink::kSimOk);
        const auto paused = waitForKind(h, simlink::kRecvEvent);
        ASSERT_TRUE(paused);
        // Each of the three kinds of pause raises system event 4, Pause.
        EXPECT_EQ(paused->as<simlink::RecvEvent>().eventId, 4u);
        collect(h, 100ms);  // samples already under way
        // While paused, the every-frame stream must bring more than five samples in 400 ms and the
        // changed-only stream none.
        const auto quiet = collect(h, 400ms);
        std::size_t changedOnly = 0;
        std::size_t everyFrame = 0;
        for (const Message& m : quiet) {
            if (m.id() != simlink::kRecvSimObjectData) continue;
            (m.as<simlink::RecvSimObjectData>().requestId == 2 ? changedOnly : everyFrame)++;
        }
        EXPECT_EQ(changedOnly, 0u);
        EXPECT_GT(everyFrame, 5u);
        // While frozen the aircraft does not move.
        const auto a = waitFor(h, [](const Message& m) { return m.id() == simlink::kRecvSimObjectData; });
        const auto b = waitFor(h, [](const Message& m) { return m.id() == simlink::kRecvSimObjectData; });
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->doubles(), b->doubles());

        // Client event 5 is PAUSE_OFF, which ends each of the three kinds of pause, so the loop
        // can use it every time.
        ASSERT_EQ(api_.SimConnect_TransmitClientEvent(h, 0, 5, 0, simlink::kGroupPriorityHighest,
                                                      simlink::kEventFlagGroupIdIsPriority),
                  simlink::kSimOk);
        const auto unpaused = waitForKind(h, simlink::kRecvEvent);
        ASSERT_TRUE(unpaused);
        EXPECT_EQ(unpaused->as<simlink::RecvEvent>().eventId, 5u);
        // After unpausing, the changed-only stream (request 2) must come back, because the
        // aircraft moves again.
        EXPECT_TRUE(waitFor(h, [](const Message& m) {
            return m.id() == simlink::kRecvSimObjectData && m.as<simlink::RecvSimObjectData>().requestId == 2;
        }));
    }

    // The command line's pause and unpause do the same.
    server_->command("pause");
    const auto paused = waitForKind(h, simlink::kRecvEvent);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->as<simlink::RecvEvent>().eventId, 4u);
    server_->command("unpause");
    const auto unpaused = waitForKind(h, simlink::kRecvEvent);
    ASSERT_TRUE(unpaused);
    EXPECT_EQ(unpaused->as<simlink::RecvEvent>().eventId, 5u);
}

TEST_F(StandinTest, PeriodNeverStopsTheStream) {
    startServer();
    const simlink::SimHandle h = open();
    defineFlightData(h);
    requestFlightData(h);
    ASSERT_TRUE(nextSample(h));
    // Asking again on the same stream with kPeriodNever stops it.
    requestFlightData(h, simlink::kPeriodNever, 0);
    collect(h, 100ms);  // drain what was sent before the stop arrived
    EXPECT_EQ(count(collect(h, 400ms), simlink::kRecvSimObjectData), 0u);
    // Asking again restarts it.
    requestFlightData(h);
    EXPECT_TRUE(nextSample(h));
}

TEST_F(StandinTest, StandsStillAndStaysSilentAfterTheLastWaypoint) {
    // 0.1 degrees at 200 kt is about 1.8 minutes; at 100x it takes about a second.
    startServer(eastbound(0.1), 50, 100);
    const simlink::SimHandle h = open();
    defineFlightData(h);
    requestFlightData(h);
    const auto landed = waitFor(
        h, [](const Message& m) { return m.id() == simlink::kRecvSimObjectData && m.doubles()[6] == 1.0; }, 5000ms);
    ASSERT_TRUE(landed);
    const auto v = landed->doubles();
    // Standing at the last waypoint: 3000 ft, longitude 0.1, no airspeed and no vertical speed.
    EXPECT_NEAR(v[0], 3000.0, 1e-6);
    EXPECT_NEAR(v[8], 0.1, 1e-9);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[4], 0.0);
    // Once the aircraft stands still nothing changes, so the changed-only stream sends nothing
    // more.
    EXPECT_EQ(count(collect(h, 400ms), simlink::kRecvSimObjectData), 0u);
}

// Sets the bridge's position definition and returns the result.
simlink::SimResult setPosition(const simlink::SimConnectApi& api_, simlink::SimHandle h, simlink::InitPosition pos) {
    // Definition 100 is the Initial Position datum, and the whole struct goes out as one block of
    // sizeof pos bytes.
    return api_.SimConnect_SetDataOnSimObject(h, 100, 0, 0, 0, sizeof pos, &pos);
}

TEST_F(StandinTest, PositionAndFuelSetDataShowInLaterSamples) {
    startServer(eastbound(), 50);
    const simlink::SimHandle h = open();
    defineFlightData(h);
    // Position and each tank get a definition of their own, so each set below writes only that
    // datum.
    ASSERT_EQ(api_.SimConnect_AddToDataDefinition(h, 100, "Initial Position", nullptr, simlink::kDataTypeInitPosition,
                                                  0.0f, simlink::kUnusedDatumId),
              simlink::kSimOk);
    const char* tanks[] = {"FUEL TANK LEFT MAIN QUANTITY", "FUEL TANK RIGHT MAIN QUANTITY",
                           "FUEL TANK CENTER QUANTITY"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(api_.SimConnect_AddToDataDefinition(h, 103 + i, tanks[i], "gallons", simlink::kDataTypeFloat64, 0.0f,
                                                      simlink::kUnusedDatumId),
                  simlink::kSimOk);
    }
    requestFlightData(h);
    ASSERT_TRUE(nextSample(h));

    // Near the second waypoint, so the aircraft flies on towards it (east).
    simlink::InitPosition pos{0.5, 4.0, 9000.0, 0, 0, 207.0, 0, 220};
    ASSERT_EQ(setPosition(api_, h, pos), simlink::kSimOk);
    double left = 659.03;
    double right = 659.03;
    double center = 0.0;
    ASSERT_EQ(api_.SimConnect_SetDataOnSimObject(h, 103, 0, 0, 0, 8, &left), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SetDataOnSimObject(h, 104, 0, 0, 0, 8, &right), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SetDataOnSimObject(h, 105, 0, 0, 0, 8, &center), simlink::kSimOk);

    const auto moved =
        waitFor(h, [](const Message& m) { return m.id() == simlink::kRecvSimObjectData && m.doubles()[5] > 1000.0; });
    ASSERT_TRUE(moved);
    auto v = moved->doubles();
    EXPECT_NEAR(v[7], 0.5, 0.01);
    EXPECT_NEAR(v[8], 4.0, 0.01);
    EXPECT_NEAR(v[0], 9000.0, 20.0);
    EXPECT_NEAR(v[1], 220.0, 1.0);
    EXPECT_NEAR(v[5], 1318.06, 0.01);  // the tanks' sum, less a trace of burn
    EXPECT_LE(v[5], 1318.06);

    // It keeps flying from there, descending towards the waypoint's 3000 ft.
    collect(h, 300ms);
    const auto later = nextSample(h);
    ASSERT_TRUE(later);
    const auto w = later->doubles();
    EXPECT_GT(w[8], v[8]);
    EXPECT_LT(w[0], v[0]);
    EXPECT_LT(w[4], 0.0);
}

TEST_F(StandinTest, AircraftLoadedAnswersWithTheConfiguredPath) {
    startServer();
    const simlink::SimHandle h = open();
    // The reply must carry request id 3 back.
    ASSERT_EQ(api_.SimConnect_RequestSystemState(h, 3, "AircraftLoaded"), simlink::kSimOk);
    const auto reply = waitForKind(h, simlink::kRecvSystemState);
    ASSERT_TRUE(reply);
    auto state = reply->as<simlink::RecvSystemState>();
    EXPECT_EQ(state.size, sizeof(simlink::RecvSystemState));
    EXPECT_EQ(state.requestId, 3u);
    EXPECT_STREQ(state.path, "SimObjects\\Airplanes\\Test_Plane\\aircraft.cfg");

    EXPECT_EQ(server_->command("aircraft SimObjects/Airplanes/Asobo_C172SP_AS1000/aircraft.cfg"), "");
    // The command is applied by the stand-in's loop; ask until it shows.
    std::string path;
    for (int attempt = 0; attempt < 50 && path.find("C172") == std::string::npos; ++attempt) {
        ASSERT_EQ(api_.SimConnect_RequestSystemState(h, 3, "AircraftLoaded"), simlink::kSimOk);
        const auto again = waitForKind(h, simlink::kRecvSystemState);
        ASSERT_TRUE(again);
        path = again->as<simlink::RecvSystemState>().path;
    }
    // The path comes back exactly as given, forward slashes and all.
    EXPECT_EQ(path, "SimObjects/Airplanes/Asobo_C172SP_AS1000/aircraft.cfg");
}

// Each case makes one faulty request after a valid definition 0 and event 4
// exist, and names the exception code and parameter index it must bring.
struct BadRequest {
    const char* what;
    // Each case's call gets the test's own api_ and handle.
    std::function<simlink::SimResult(const simlink::SimConnectApi&, simlink::SimHandle)> call;
    std::uint32_t code;
    std::uint32_t index;
};

TEST_F(StandinTest, FaultyRequestsBringExceptionMessages) {
    startServer();
    const simlink::SimHandle h = open();
    ASSERT_EQ(api_.SimConnect_AddToDataDefinition(h, 0, "PLANE ALTITUDE", "feet", simlink::kDataTypeFloat64, 0.0f,
                                                  simlink::kUnusedDatumId),
              simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_MapClientEventToSimEvent(h, 4, "PAUSE_TOGGLE"), simlink::kSimOk);
    // An 8-byte double: the wrong-size case passes 4 as its size, and the read-only case passes
    // all 8 to definition 0's altitude.
    double value = 1.0;
    const std::vector<BadRequest> cases{
        {"unknown variable name",
         [](auto& a, auto h) {
             return a.SimConnect_AddToDataDefinition(h, 0, "PLANE ALTITUDE BOGUS", "feet", 4, 0.0f, 0xFFFFFFFF);
         },
         7, 3},
        {"unit that does not fit",
         [](auto& a, auto h) { return a.SimConnect_AddToDataDefinition(h, 0, "PLANE ALTITUDE", "knots", 4, 0.0f, 0); },
         7, 4},
        {"initial position as a float",
         [](auto& a, auto h) {
             return a.SimConnect_AddToDataDefinition(h, 9, "Initial Position", nullptr, 4, 0.0f, 0);
         },
         18, 5},
        {"request on an undefined definition",
         [](auto& a, auto h) { return a.SimConnect_RequestDataOnSimObject(h, 2, 42, 0, 2, 0, 0, 0, 0); }, 3, 3},
        {"set data of the wrong size",
         [&value](auto& a, auto h) { return a.SimConnect_SetDataOnSimObject(h, 0, 0, 0, 0, 4, &value); }, 19, 6},
        {"set a read-only variable",
         [&value](auto& a, auto h) { return a.SimConnect_SetDataOnSimObject(h, 0, 0, 0, 0, 8, &value); }, 20, 2},
        {"unknown client event name",
         [](auto& a, auto h) { return a.SimConnect_MapClientEventToSimEvent(h, 12, "NOT_AN_EVENT"); }, 7, 3},
        {"client event id mapped twice",
         [](auto& a, auto h) { return a.SimConnect_MapClientEventToSimEvent(h, 4, "PAUSE_OFF"); }, 9, 2},
        {"unmapped client event",
         [](auto& a, auto h) { return a.SimConnect_TransmitClientEvent(h, 0, 77, 0, 1, 0x10); }, 3, 3},
        {"unknown system event",
         [](auto& a, auto h) { return a.SimConnect_SubscribeToSystemEvent(h, 8, "NoSuchEvent"); }, 7, 3},
        {"unknown system state", [](auto& a, auto h) { return a.SimConnect_RequestSystemState(h, 3, "NoSuchState"); },
         7, 3},
    };
    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.what);
        // Like the simulator's library, the call itself succeeds; the
        // exception follows as a message.
        ASSERT_EQ(c.call(api_, h), simlink::kSimOk);
        const auto reply = waitForKind(h, simlink::kRecvException);
        ASSERT_TRUE(reply);
        const auto e = reply->as<simlink::RecvException>();
        EXPECT_EQ(e.exception, c.code);
        EXPECT_EQ(e.index, c.index);
        // Each exception names the send id of the request it answers, which is never zero.
        EXPECT_GT(e.sendId, 0u);
    }
    // A faulty request changes nothing: definition 0 still holds one datum.
    ASSERT_EQ(api_.SimConnect_RequestDataOnSimObject(h, 2, 0, 0, simlink::kPeriodVisualFrame, 0, 0, 0, 0),
              simlink::kSimOk);
    const auto sample = nextSample(h);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->as<simlink::RecvSimObjectData>().defineCount, 1u);

    // And the stand-in can queue any exception on command.
    EXPECT_EQ(server_->command("exception 1"), "");
    const auto queued = waitForKind(h, simlink::kRecvException);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->as<simlink::RecvException>().exception, 1u);
}

TEST_F(StandinTest, QuitTellsEveryClientAndClosesTheConnections) {
    startServer();
    const simlink::SimHandle first = open();
    const simlink::SimHandle second = open();
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(first, 9, "Quit"), simlink::kSimOk);
    ASSERT_EQ(api_.SimConnect_SubscribeToSystemEvent(first, 8, "Sim"), simlink::kSimOk);
    // Make sure the subscriptions have arrived before quitting.
    ASSERT_EQ(api_.SimConnect_RequestSystemState(first, 1, "Sim"), simlink::kSimOk);
    ASSERT_TRUE(waitForKind(first, simlink::kRecvSystemState));

    EXPECT_EQ(server_->command("quit"), "");
    EXPECT_TRUE(server_->waitForQuit(3000ms));

    const auto messages = collect(first, 200ms);
    std::vector<std::uint32_t> events;
    for (const Message& m : messages) {
        if (m.id() == simlink::kRecvEvent) events.push_back(m.as<simlink::RecvEvent>().eventId);
    }
    EXPECT_EQ(events, (std::vector<std::uint32_t>{8, 9}));  // Sim stopped, then Quit
    ASSERT_FALSE(messages.empty());
    // kRecvQuit comes last, after both events.
    EXPECT_EQ(messages.back().id(), simlink::kRecvQuit);
    EXPECT_TRUE(waitForKind(second, simlink::kRecvQuit));

    simlink::RecvHeader* message = nullptr;
    std::uint32_t size = 0;
    EXPECT_LT(api_.SimConnect_GetNextDispatch(first, &message, &size), 0);
    simlink::SimHandle h = nullptr;
    EXPECT_LT(api_.SimConnect_Open(&h, "too late", nullptr, 0, nullptr, 0), 0);

    // Close releases the handle; using it afterwards fails cleanly.
    EXPECT_EQ(api_.SimConnect_Close(first), simlink::kSimOk);
    forget(first);
    EXPECT_LT(api_.SimConnect_Close(first), 0);
    EXPECT_LT(api_.SimConnect_GetNextDispatch(first, &message, &size), 0);
}

// A stand-in that ends without its quit message (killed, or crashed) is
// reported as a quit all the same, once.
TEST_F(StandinTest, AConnectionLostWithoutQuitReadsAsOneQuit) {
    startServer();
    const simlink::SimHandle h = open();
    server_->stop();
    // Losing the connection yields a single kRecvQuit; after it the handle only fails, as the two
    // dispatches check.
    EXPECT_TRUE(waitForKind(h, simlink::kRecvQuit));
    simlink::RecvHeader* message = nullptr;
    std::uint32_t size = 0;
    EXPECT_LT(api_.SimConnect_GetNextDispatch(h, &message, &size), 0);
    EXPECT_LT(api_.SimConnect_GetNextDispatch(h, &message, &size), 0);
}

TEST_F(StandinTest, RefuseAndAcceptControlNewConnections) {
    startServer();
    const simlink::SimHandle kept = open();
    EXPECT_EQ(server_->command("refuse"), "");
    simlink::SimHandle h = nullptr;
    bool refused = false;
    for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
        refused = api_.SimConnect_Open(&h, "refused", nullptr, 0, nullptr, 0) < 0;
        if (!refused) {
            api_.SimConnect_Close(h);
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(refused);
    // A client that was already connected carries on.
    ASSERT_EQ(api_.SimConnect_RequestSystemState(kept, 3, "AircraftLoaded"), simlink::kSimOk);
    EXPECT_TRUE(waitForKind(kept, simlink::kRecvSystemState));

    EXPECT_EQ(server_->command("accept"), "");
    bool accepted = false;
    // accept takes effect the same way, so opens are tried again until one succeeds.
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        accepted = api_.SimConnect_Open(&h, "accepted", nullptr, 0, nullptr, 0) == simlink::kSimOk;
        if (!accepted) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(accepted);
    api_.SimConnect_Close(h);
}

TEST_F(StandinTest, BadCommandsAreRejectedWithAHint) {
    startServer();
    EXPECT_NE(server_->command("jump"), "");
    EXPECT_NE(server_->command("exception"), "");
    EXPECT_NE(server_->command("exception seven"), "");
    // A code too large for 32 bits is rejected.
    EXPECT_NE(server_->command("exception 99999999999"), "");
    EXPECT_NE(server_->command("aircraft"), "");
    EXPECT_NE(server_->command("pause now"), "");
    // A blank line is no command, and gets no hint.
    EXPECT_EQ(server_->command("   "), "");
    EXPECT_TRUE(logContains("unknown command 'jump'"));
}

// Reads until the stand-in closes the connection; false if it stays open.
bool closedByPeer(const net::Socket& socket) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    std::uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        if (!net::waitReadable(socket, 100ms)) continue;
        const net::IoResult r = net::receiveSome(socket, buffer, sizeof buffer);
        // A failed read is taken as the end of the connection as well.
        if (r.status == net::IoStatus::Closed || r.status == net::IoStatus::Failed) return true;
    }
    return false;
}

std::vector<std::uint8_t> openFrame() {
    wire::FrameWriter f;
    // The second word is 1 here, and 2 in the frames sent after it.
    f.word(static_cast<std::uint32_t>(wire::Op::Open)).word(1).text("raw");
    return f.finish();
}

TEST_F(StandinTest, MalformedRequestsCloseOnlyThatConnection) {
    startServer();
    const simlink::SimHandle good = open();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Joins two frames into one byte string, so both go out in a single send.
    auto after = [](std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const std::vector<Case> cases{
        {"frame over the size limit", {0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"request before Open", wire::FrameWriter()
                                    .word(static_cast<std::uint32_t>(wire::Op::RequestSystemState))
                                    .word(1)
                                    .word(3)
                                    .text("Sim")
                                    .finish()},
        {"unknown operation", after(openFrame(), wire::FrameWriter().word(99).word(2).finish())},
        {"request cut short", after(openFrame(), wire::FrameWriter()
                                                     .word(static_cast<std::uint32_t>(wire::Op::AddToDataDefinition))
                                                     .word(2)
                                                     .word(0)
                                                     .finish())},
        {"string longer than its frame",
         after(openFrame(), wire::FrameWriter()
                                .word(static_cast<std::uint32_t>(wire::Op::RequestSystemState))
                                .word(2)
                                .word(3)
                                .word(1000)
                                .finish())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh raw socket, so a close hits only that connection.
        const net::Socket raw = net::connectTo("127.0.0.1", server_->port());
        ASSERT_TRUE(net::sendAll(raw, c.bytes.data(), c.bytes.size(), 2000ms));
        EXPECT_TRUE(closedByPeer(raw));
    }
    EXPECT_TRUE(logContains("sent a malformed request"));
    // The well-behaved client carries on.
    ASSERT_EQ(api_.SimConnect_RequestSystemState(good, 3, "AircraftLoaded"), simlink::kSimOk);
    EXPECT_TRUE(waitForKind(good, simlink::kRecvSystemState));
}

TEST_F(StandinTest, ThreadsMayCallAtTheSameTime) {
    // 200 frames a second keep samples coming while the requests are sent.
    startServer(eastbound(), 200);
    const simlink::SimHandle h = open();
    defineFlightData(h);
    requestFlightData(h);
    // The bridge drains on one thread while others send requests.
    std::atomic<bool> done{false};
    std::atomic<int> states{0};
    std::atomic<int> samples{0};
    std::thread dispatch([&] {
        while (!done) {
            simlink::RecvHeader* m = nullptr;
            std::uint32_t size = 0;
            // A negative result means nothing waits, so the thread sleeps 1 ms before it tries
            // again.
            if (api_.SimConnect_GetNextDispatch(h, &m, &size) < 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (m->id == simlink::kRecvSystemState) ++states;
            if (m->id == simlink::kRecvSimObjectData) ++samples;
        }
    });
    constexpr int kRequests = 200;
    std::vector<std::thread> senders;
    // Two senders of 200 requests each, so exactly 400 system state replies must arrive: none lost
    // and none doubled by the sends running at the same time.
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                EXPECT_EQ(api_.SimConnect_RequestSystemState(h, 3, "AircraftLoaded"), simlink::kSimOk);
            }
        });
    }
    for (auto& t : senders) t.join();
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s for every reply and a few samples, then stops the dispatch thread; done is
    // atomic, so the thread sees the change.
    while ((states < 2 * kRequests || samples < 3) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    done = true;
    dispatch.join();
    EXPECT_EQ(states, 2 * kRequests);
    EXPECT_GE(samples, 3);
}

}  // namespace
}  // namespace standin::test

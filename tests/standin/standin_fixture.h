/*
 * Runs a StandinServer inside the test process on a port it picks itself, gathers its log lines,
 * and sets VELKOR_SIM_ADDRESS so the client library connects to that port. Tests call startServer
 * before open(), and defineFlightData before requestFlightData. Each message is pulled through
 * SimConnect_GetNextDispatch and copied into a Message, which is then read as a header, a struct
 * or a run of doubles. TearDown closes every recorded handle before it stops the server.
 */
#pragma once
// Runs a stand-in in the test process on a free port and points the client
// library at it.

#include "standin_client.h"
#include "standin_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace standin::test {

using namespace std::chrono_literals;

// A received message, copied out of the client library's buffer.
struct Message {
    std::vector<std::uint8_t> bytes;

    std::uint32_t id() const { return header().id; }
    simlink::RecvHeader header() const { return as<simlink::RecvHeader>(); }
    template <typename T>
    T as() const {
        T value{};
        // Copies no more than the message holds, so a message shorter than T leaves the rest of
        // the value zero-initialised instead of reading past the buffer.
        std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
        return value;
    }
    // The data area of a simulation-object data message as doubles.
    std::vector<double> doubles() const {
        // The data area starts where the struct's last 32-bit member would sit, so the offset is
        // the struct size minus four bytes.
        const std::size_t offset = sizeof(simlink::RecvSimObjectData) - sizeof(std::uint32_t);
        // Integer division drops any trailing bytes that do not fill a whole double; with the nine
        // datums of defineFlightData, 72 data bytes give 9 values.
        std::vector<double> values((bytes.size() - offset) / sizeof(double));
        std::memcpy(values.data(), bytes.data() + offset, values.size() * sizeof(double));
        return values;
    }
};

// Two waypoints due east along the equator, far enough apart that the
// aircraft is still flying when a test ends.
inline Scenario eastbound(double lengthDeg = 5.0, double speedKt = 200) {
    Scenario s;
    s.name = "eastbound";
    s.magneticVariationDeg = 2;
    s.fuelBurnGallonsPerHour = 36;
    s.leftMainGallons = 100;
    s.rightMainGallons = 100;
    s.centerGallons = 10;
    // Along the equator one degree of longitude is 60 nautical miles, so the default 5 degrees at
    // 200 knots takes about an hour and a half to fly.
    s.waypoints = {{"W", 0.0, 0.0, 5000, speedKt}, {"E", 0.0, lengthDeg, 3000, speedKt}};
    return s;
}

class StandinTest : public ::testing::Test {
protected:
    const simlink::SimConnectApi& api_ = clientApi();

    void TearDown() override {
        // Handles that a test closes itself must be passed to forget() first, or they are closed a
        // second time here.
        for (simlink::SimHandle h : handles_) api_.SimConnect_Close(h);
        if (server_) server_->stop();
    }

    void startServer(ServerOptions options) {
        // Port 0 lets the server pick a free port, which is why the real port is read only after
        // start().
        options.port = 0;
        // The callback may run on server threads while the test reads the log, so it takes the
        // same mutex as logContains.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<StandinServer>(std::move(options));
        server_->start();
        pointClientAt(server_->port());
    }

    void startServer(Scenario scenario = eastbound(), double rateHz = 50, double timeScale = 1) {
        ServerOptions options;
        options.scenario = std::move(scenario);
        options.rateHz = rateHz;
        options.timeScale = timeScale;
        options.aircraftPath = "SimObjects\\Airplanes\\Test_Plane\\aircraft.cfg";
        startServer(std::move(options));
    }

    static void pointClientAt(std::uint16_t port) {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        ::setenv("VELKOR_SIM_ADDRESS", address.c_str(), 1);
    }

    simlink::SimHandle open() {
        simlink::SimHandle h = nullptr;
        // EXPECT instead of ASSERT lets the caller check the returned handle; a null handle is not
        // recorded for closing.
        EXPECT_EQ(api_.SimConnect_Open(&h, "test client", nullptr, 0, nullptr, 0), simlink::kSimOk);
        if (h != nullptr) handles_.push_back(h);
        return h;
    }

    void forget(simlink::SimHandle h) { std::erase(handles_, h); }

    // The nine datums of the bridge's flight data definition.
    void defineFlightData(simlink::SimHandle h, std::uint32_t defineId = 0) {
        // The order fixes each value's index in Message::doubles(): latitude is index 7 and
        // longitude is index 8.
        static const char* datums[][2] = {{"PLANE ALTITUDE", "feet"},
                                          {"AIRSPEED INDICATED", "knots"},
                                          {"GPS GROUND SPEED", "knots"},
                                          {"PLANE HEADING DEGREES MAGNETIC", "degrees"},
                                          {"VERTICAL SPEED", "feet per minute"},
                                          {"FUEL TOTAL QUANTITY", "gallons"},
                                          {"SIM ON GROUND", "bool"},
                                          {"PLANE LATITUDE", "degrees"},
                                          {"PLANE LONGITUDE", "degrees"}};
        for (const auto& d : datums) {
            // An ASSERT failure here returns only from this helper, so the calling test keeps
            // running unless it checks HasFatalFailure.
            ASSERT_EQ(api_.SimConnect_AddToDataDefinition(h, defineId, d[0], d[1], simlink::kDataTypeFloat64, 0.0f,
                                                         simlink::kUnusedDatumId),
                      simlink::kSimOk);
        }
    }

    void requestFlightData(simlink::SimHandle h, std::uint32_t period = simlink::kPeriodVisualFrame,
                           std::uint32_t flags = simlink::kDataRequestFlagChanged) {
        // Request id 2 always asks for definition 0, which matches the default defineId of
        // defineFlightData but ignores any other id.
        ASSERT_EQ(api_.SimConnect_RequestDataOnSimObject(h, 2, 0, simlink::kUserAircraft, period, flags, 0, 0, 0),
                  simlink::kSimOk);
    }

    // Everything that arrives within `duration`.
    std::vector<Message> collect(simlink::SimHandle h, std::chrono::milliseconds duration) {
        std::vector<Message> messages;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            // Sleeps only when the queue is empty, so a burst of messages is drained without
            // delay.
            if (!take(h, messages)) std::this_thread::sleep_for(2ms);
        }
        return messages;
    }

    // Waits for the first message that matches; earlier messages are dropped.
    std::optional<Message> waitFor(simlink::SimHandle h, const std::function<bool(const Message&)>& match,
                                   std::chrono::milliseconds timeout = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::vector<Message> messages;
        while (std::chrono::steady_clock::now() < end) {
            if (!take(h, messages)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // Only the newest message is tested; the earlier ones stay in the local vector and are
            // discarded on return.
            if (match(messages.back())) return messages.back();
        }
        return std::nullopt;
    }

    std::optional<Message> waitForKind(simlink::SimHandle h, std::uint32_t kind,
                                       std::chrono::milliseconds timeout = 3000ms) {
        return waitFor(h, [kind](const Message& m) { return m.id() == kind; }, timeout);
    }

    std::optional<Message> nextSample(simlink::SimHandle h, std::chrono::milliseconds timeout = 3000ms) {
        return waitForKind(h, simlink::kRecvSimObjectData, timeout);
    }

    static std::size_t count(const std::vector<Message>& messages, std::uint32_t kind) {
        // Kinds are told apart by the header id alone.
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(), [kind](const Message& m) { return m.id() == kind; }));
    }

    bool logContains(const std::string& text) {
        std::lock_guard lock(logMutex_);
        for (const std::string& line : log_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::unique_ptr<StandinServer> server_;

private:
    bool take(simlink::SimHandle h, std::vector<Message>& into) {
        simlink::RecvHeader* message = nullptr;
        std::uint32_t size = 0;
        // A negative result means nothing was dispatched, and the message pointer is not touched
        // in that case.
        if (api_.SimConnect_GetNextDispatch(h, &message, &size) < 0) return false;
        // The size reported by the library must equal the size written in the message header.
        EXPECT_EQ(size, message->size);
        const auto* p = reinterpret_cast<const std::uint8_t*>(message);
        into.push_back(Message{std::vector<std::uint8_t>(p, p + size)});
        return true;
    }

    std::vector<simlink::SimHandle> handles_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace standin::test

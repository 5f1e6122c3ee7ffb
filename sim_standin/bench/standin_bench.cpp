// Prints how many flight-data samples the stand-in delivers to one client per
// second when it runs frames as fast as it can, and what the client library
// spends per message (GetNextDispatch plus reading the nine values).

#include "standin_client.h"
#include "standin_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Fuel burn of one gallon per hour against 2000 gallons in the two main tanks.
standin::Scenario longFlight() {
    standin::Scenario s;
    s.name = "bench";
    s.fuelBurnGallonsPerHour = 1;
    s.leftMainGallons = s.rightMainGallons = 1000;
    // Long enough that the aircraft never lands during the measurement.
    s.waypoints = {{"A", 10.0, 10.0, 9000, 250}, {"B", 40.0, 60.0, 9000, 250}};
    return s;
}

}  // namespace

// The optional argument is the measuring time in seconds; atof gives 0 for text that is not a
// number, and then the loop below never runs.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    standin::ServerOptions options;
    // Port 0 lets the server choose a free port, read back through server.port().
    options.port = 0;
    options.scenario = longFlight();
    options.rateHz = 100000;  // as fast as the loop can go
    options.log = [](const std::string&) {};
    standin::StandinServer server(options);
    server.start();
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // The client library reads this variable inside SimConnect_Open, so it must be set first; the
    // final 1 overwrites any value already set.
    setenv("VELKOR_SIM_ADDRESS", address.c_str(), 1);

    const auto& api = standin::clientApi();
    simlink::SimHandle handle = nullptr;
    if (api.SimConnect_Open(&handle, "bench", nullptr, 0, nullptr, 0) != simlink::kSimOk) {
        std::fprintf(stderr, "cannot open a connection to the in-process stand-in\n");
        return 1;
    }
    // Nine float64 values under define id 0, in this order; values[0] below is the altitude.
    const char* names[][2] = {{"PLANE ALTITUDE", "feet"},          {"AIRSPEED INDICATED", "knots"},
                              {"GPS GROUND SPEED", "knots"},       {"PLANE HEADING DEGREES MAGNETIC", "degrees"},
                              {"VERTICAL SPEED", "feet per minute"}, {"FUEL TOTAL QUANTITY", "gallons"},
                              {"SIM ON GROUND", "bool"},           {"PLANE LATITUDE", "degrees"},
                              {"PLANE LONGITUDE", "degrees"}};
    for (const auto& n : names) {
        api.SimConnect_AddToDataDefinition(handle, 0, n[0], n[1], simlink::kDataTypeFloat64, 0.0f,
                                           simlink::kUnusedDatumId);
    }
    // Request id 2 on define id 0, the same id the nine values were added to, so each data message
    // carries those nine doubles.
    api.SimConnect_RequestDataOnSimObject(handle, 2, 0, 0, simlink::kPeriodVisualFrame,
                                          simlink::kDataRequestFlagChanged, 0, 0, 0);

    using Clock = std::chrono::steady_clock;
    long samples = 0;
    long emptyPolls = 0;
    double checksum = 0;
    Clock::duration inDispatch{};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        simlink::RecvHeader* message = nullptr;
        std::uint32_t size = 0;
        // Timed before every call, but only data messages add to inDispatch, so empty polls and
        // other messages do not count in the cost per message.
        const auto before = Clock::now();
        const simlink::SimResult r = api.SimConnect_GetNextDispatch(handle, &message, &size);
        // No message yet: counted as an empty poll, then the thread yields.
        if (r != simlink::kSimOk) {
            ++emptyPolls;
            std::this_thread::yield();
            continue;
        }
        if (message->id == simlink::kRecvSimObjectData) {
            double values[9];
            // The nine doubles are copied in definition order; summing the altitudes into the
            // printed checksum means the read values reach the output.
            std::memcpy(values, &static_cast<simlink::RecvSimObjectData*>(message)->data, sizeof values);
            checksum += values[0];
            inDispatch += Clock::now() - before;
            ++samples;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    api.SimConnect_Close(handle);
    server.stop();

    // For example 300000 samples in 3.00 s print as 100000 samples/s.
    std::printf("stand-in samples delivered to one client: %ld in %.2f s = %.0f samples/s\n", samples, elapsed,
                samples / elapsed);
    // With no samples, 0 is printed instead of dividing by zero.
    std::printf("client cost per message (GetNextDispatch + reading 9 values): %.3f us\n",
                samples > 0 ? std::chrono::duration<double, std::micro>(inDispatch).count() / samples : 0.0);
    std::printf("empty polls: %ld (checksum %.1f)\n", emptyPolls, checksum);
    return 0;
}

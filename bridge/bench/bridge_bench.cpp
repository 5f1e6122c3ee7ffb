// Prints how many flight-data samples per second the bridge publishes
// (formatting plus whole-file replace) next to a bare open/write/close of the
// same bytes in the same folder, and the resident memory of a running bridge
// process connected to the simulator stand-in.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_json.h"
#include "child_process.h"
#include "file_bridge.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deterministic sample number i: altitude drops by 0.37 and latitude by 1e-6 per step, so
// consecutive samples format to different text. For example, sample(100) has altitude 8963.
simlink::FlightData sample(int i) {
    simlink::FlightData s;
    s.altitude = 9000 - i * 0.37;
    s.indicated_altitude = s.altitude;
    s.airspeed_indicated = 180.25;
    s.airspeed_true = 180.25;
    s.gps_ground_speed = 176.5;
    s.heading_magnetic = 207;
    s.heading_true = 207;
    s.vertical_speed = -700;
    s.fuel_quantity = 1318.06;
    s.latitude = 47.43183333333333 - i * 1e-6;
    s.longitude = 11.939666666666668;
    s.aircraft_title = "C172SP_AS1000";
    s.aircraft_type = "C172";
    return s;
}

double perSecond(int count, Clock::duration elapsed) {
    return count / std::chrono::duration<double>(elapsed).count();
}

// The bridge's console output goes into a string stream that is never read. The data folder is set
// up before the clock starts. Each writeFlightData formats one sample and replaces the data file.
double bridgeRate(const std::string& folder, int count) {
    bridge::BridgeEnvironment env;
    std::ostringstream quiet;
    env.out = &quiet;
    bridge::FileBridge fileBridge(simlink::systemSimConnectApi(), env);
    fileBridge.setupDataDirectory(folder);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        fileBridge.writeFlightData(sample(i));
    }
    return perSecond(count, Clock::now() - start);
}

// Formats the same samples before the clock starts and times only the writes. Each ofstream
// truncates the file, writes, and closes at the end of its loop pass.
double bareRate(const std::string& folder, int count) {
    const std::string path = folder + "/bare.json";
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        texts.push_back(bridge::flightDataJson(sample(i), 0));  // formatted outside the timing
    }
    const auto start = Clock::now();
    for (const auto& text : texts) {
        std::ofstream file(path, std::ios::out | std::ios::trunc);
        file << text;
    }
    return perSecond(count, Clock::now() - start);
}

// Returns the number after "<field>:" in /proc/<pid>/status. For example, "VmRSS:   5120 kB" gives
// 5120: atol skips the spaces and stops at " kB". Returns -1 when the file or the line is missing.
long statusKilobytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

void residentMemory(const std::string& folder) {
    using bridge::testing::ChildProcess;
    const int port = bridge::testing::unusedLoopbackPort();
    const std::map<std::string, std::string> environment{
        {"VELKOR_SIM_ADDRESS", "127.0.0.1:" + std::to_string(port)}, {"APPDATA", folder}};
    ChildProcess standin({VELKOR_STANDIN_EXE, "--port", std::to_string(port), "--scenario", "lowi"}, environment,
                         folder + "/standin.out", folder + "/standin.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ChildProcess bridgeProcess({VELKOR_BRIDGE_EXE, "--file-mode", folder}, environment, folder + "/bridge.out",
                               folder + "/bridge.err");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const bool streaming = fs::exists(folder + "/current_flight_data.json");
    std::cout << "bridge resident memory after 5 s: " << statusKilobytes(bridgeProcess.pid(), "VmRSS")
              << " KiB (peak " << statusKilobytes(bridgeProcess.pid(), "VmHWM") << " KiB), "
              << (streaming ? "receiving samples" : "NO SAMPLES RECEIVED") << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    // 20000 samples per round unless a count is given.
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::string pattern = (fs::temp_directory_path() / "velkor-bridge-bench-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());

    // Alternating rounds, best of each, so neither side profits from going last.
    double bridged = 0;
    double bare = 0;
    // Each round runs the bare writes and then the bridge in the same folder, keeping each side's
    // highest rate. A ratio below 1 means the bridge is slower.
    for (int round = 0; round < 3; ++round) {
        bare = std::max(bare, bareRate(folder, count));
        bridged = std::max(bridged, bridgeRate(folder, count));
    }
    std::cout << "folder: " << folder << ", samples per round: " << count << " (best of 3 rounds)\n"
              << "writeFlightData (format + replace): " << static_cast<long>(bridged) << " samples/s\n"
              << "bare open/write/close:              " << static_cast<long>(bare) << " writes/s\n"
              << "ratio bridge/bare: " << bridged / bare << '\n';

    residentMemory(folder);
    fs::remove_all(folder);
    return 0;
}

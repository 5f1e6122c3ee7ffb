// Aircraft identification: the delayed "AircraftLoaded" request and the
// handling of its reply, which names the aircraft and logs a diagnostic block.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <thread>

#include "aircraft_name.h"
#include "client_link.h"
#include "local_time.h"
#include "path_text.h"
#include "simconnect_client.h"
#include "velkor_folder.h"

namespace simlink {

void SimConnectClient::runAircraftStateRequest(const std::shared_ptr<Link>& link, std::chrono::milliseconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    // Held until the request is sent, so the client cannot close the
    // connection underneath it; a closing client wakes the wait early.
    std::unique_lock lock(link->mutex_);
    link->wake_.wait_until(lock, deadline, [&] { return link->closing_; });
    if (!link->connected_) return;
    link->print(link->out_, "[DEBUG] Requesting aircraft system state...");
    const SimResult result =
        link->api_.SimConnect_RequestSystemState(link->handle_, ids::kAircraftStateRequest, "AircraftLoaded");
    if (result == kSimOk) {
        link->print(link->out_, "[DEBUG] Aircraft system state request sent successfully");
    } else {
        link->print(link->out_, "[DEBUG] Aircraft system state request failed: " + std::to_string(result));
    }
}

void SimConnectClient::requestAircraftState() { runAircraftStateRequest(link_, aircraftStateDelay_); }

void SimConnectClient::setAircraftStateDelay(std::chrono::milliseconds delay) { aircraftStateDelay_ = delay; }

std::string SimConnectClient::aircraftName() const { return aircraftName_; }

void SimConnectClient::handleAircraftState(const RecvSystemState& state) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

    // The path may fill its whole field, or the message may be cut short:
    // never read past either end.
    const std::size_t pathRoom =
        state.size > kSystemStatePathOffset
            ? std::min<std::size_t>(kMaxPath, state.size - kSystemStatePathOffset)
            : 0;
    const std::string path(state.path, strnlen(state.path, pathRoom));
    const std::string name = extractAircraftName(path);

    // The diagnostic file is a by-product: without it the aircraft is named
    // all the same, or every sample would carry the fallback title.
    std::string filePath;
    std::ofstream file;
    if (const auto appData = appDataFolder()) {
        filePath = velkorFolder(*appData) + "aircraft_diagnostic.txt";
        // Binary: "\n" line breaks on every platform.
        file.open(pathFromUtf8(filePath), std::ios::app | std::ios::binary);
        if (file) {
            printOut("[DIAG] Writing to: " + filePath);
        } else {
            printOut("[DIAG ERROR] Could not open diagnostic file: " + filePath);
        }
    } else {
        printOut("[DIAG ERROR] Could not get APPDATA path");
    }

    if (file) {
        const std::tm local = localTime(now);
        char floatText[32];
        std::snprintf(floatText, sizeof floatText, "%g", static_cast<double>(state.floatValue));
        file << '\n'
             << "=== AIRCRAFT SYSTEM STATE ===\n"
             << "Timestamp: " << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '\n'
             << "Data Size: " << state.size << " bytes\n"
             << "Request ID: " << state.requestId << '\n'
             << "Integer Value: " << state.integer << '\n'
             << "Float Value: " << floatText << '\n'
             << '\n'
             << "Aircraft File Path:\n"
             << "Full Path: '" << path << "'\n"
             << "Length: " << path.size() << " characters\n"
             << "Extracted Aircraft Name: '" << name << "'\n";
    }
    aircraftName_ = name;
    printOut("[OK] Aircraft detected from system state: '" + name + "'");

    if (file) {
        file << '\n' << '\n';
        file.close();
        printOut("[DIAG] Aircraft data dumped to: " + filePath);
    }
}

}  // namespace simlink

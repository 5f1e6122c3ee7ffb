/*
 * Console check that the simulator accepts a SimConnect connection. It prints a banner, then
 * retries opening the connection each time the user presses any key other than ESC. On success it
 * closes the connection at once and waits for one last key. Every path returns 0.
 */
#include <ostream>

#include "bridge_entry.h"
#include "console.h"

namespace bridge {

namespace {

// Flushes after each line so the text is shown before a blocking readKey.
void say(std::ostream& out, const char* line) { out << line << '\n' << std::flush; }

}  // namespace

int runSimpleTestMode(const simlink::SimConnectApi& api, std::ostream& out, const std::function<int()>& readKey) {
    say(out, "MSFS Velkor Tracker - Simple Version");
    say(out, "====================================");
    say(out, "Version: 0.0.1");
    say(out, "");
    say(out, "Connecting to Microsoft Flight Simulator...");

    simlink::SimHandle handle = nullptr;
    auto open = [&] {
        return api.SimConnect_Open(&handle, "MSFS Velkor Tracker Simple", nullptr, 0, nullptr, 0) == simlink::kSimOk;
    };
    while (!open()) {
        say(out, "[CUSTOM ERROR] Failed to connect to Flight Simulator");
        say(out, "Make sure Microsoft Flight Simulator is running.");
        say(out, "");
        say(out, "Press ENTER to try again, or ESC to exit...");
        const int key = readKey();
        // Ended input counts as ESC: nobody is left to press a key.
        if (key == kEscapeKey || key == kEndOfInput) {
            say(out, "Exiting...");
            return 0;
        }
        say(out, "");
        say(out, "Connecting to Microsoft Flight Simulator...");
    }

    say(out, "[OK] Connected to Flight Simulator!");
    say(out, "SimConnect connection successful.");
    say(out, "");
    say(out, "This is the simple test version.");
    say(out, "For the full study with its web interface, start the study application:");
    say(out, "  MSFSVelkorResearch");
    say(out, "");
    // The handle is only opened and closed here; nothing is requested through it.
    api.SimConnect_Close(handle);
    say(out, "Press any key to exit...");
    // The key's value is ignored, ended input included.
    readKey();
    return 0;
}

}  // namespace bridge

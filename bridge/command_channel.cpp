/*
 * Takes one command per call from the command file and runs it. START_TEST and STOP_TEST go to the
 * bridge's test handling, six words map through a table to SimConnectClient member functions, and
 * anything else is logged as unknown. Only the first line is read. After the command runs, the
 * file is truncated, which tells the writer that the next command may follow. Read or run errors
 * become debug lines instead of propagating.
 */
#include <exception>
#include <string_view>

#include "file_bridge.h"
#include "path_text.h"

namespace bridge {

namespace {

// word is the exact command text, and line is printed before action is called on client_. The
// action's bool result is ignored.
struct ClientCommand {
    std::string_view word;
    std::string_view line;
    bool (simlink::SimConnectClient::*action)();
};

constexpr ClientCommand kClientCommands[] = {
    {"PAUSE_REGULAR", "[OK] Executing regular pause", &simlink::SimConnectClient::pauseRegular},
    {"UNPAUSE", "[OK] Executing unpause", &simlink::SimConnectClient::unpause},
    {"PAUSE_ACTIVE", "[OK] Executing active pause", &simlink::SimConnectClient::pauseActive},
    {"PAUSE_SIM", "[OK] Executing sim pause", &simlink::SimConnectClient::pauseSim},
    {"SET_STANDARD_FUEL", "[OK] Setting standard fuel load (5T)", &simlink::SimConnectClient::setStandardFuelLoad},
    {"POSITION_RTT", "[OK] Positioning aircraft at RTT Rattenberg", &simlink::SimConnectClient::positionAtRattenberg},
};

}  // namespace

void FileBridge::checkCommands() {
    try {
        std::string line;
        {
            std::ifstream file(simlink::pathFromUtf8(commandFilePath_));
            if (!file.is_open()) {
                return;
            }
            std::getline(file, line);
            // A line that ended in CR LF: the CR belongs to the line break.
            const bool endedByLineBreak = !file.eof();
            if (endedByLineBreak && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
        }
        // An empty line leaves the file untouched.
        if (line.empty()) {
            printOut("[DEBUG] Command file empty");
            return;
        }
        printOut("[DEBUG] Processing command: '" + line + "'");
        // If this throws, the file is not emptied and the same command is read again on the next
        // call.
        executeCommand(line);
        // Emptying the file marks the command as done; a writer waits for
        // the empty file before it writes the next command.
        std::ofstream empty(simlink::pathFromUtf8(commandFilePath_), std::ios::out | std::ios::trunc);
    } catch (const std::exception& e) {
        printOut(std::string("[DEBUG] Command file error: ") + e.what());
    }
}

void FileBridge::executeCommand(const std::string& command) {
    if (command == "START_TEST") {
        startTest();
        return;
    }
    if (command == "STOP_TEST") {
        stopTest();
        return;
    }
    // Exact, case-sensitive match, with no trimming of spaces.
    for (const auto& entry : kClientCommands) {
        if (command == entry.word) {
            printOut(std::string(entry.line));
            ((*client_).*entry.action)();
            return;
        }
    }
    printOut("[DEBUG] Unknown command: " + command);
}

}  // namespace bridge

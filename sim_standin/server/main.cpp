// velkor-sim-standin: plays the flight simulator for the bridge on machines
// where the simulator cannot run. Commands on standard input steer it; it
// logs on standard error.

#include "program_platform.h"
#include "scenario.h"
#include "socket.h"
#include "standin_server.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// Printed alone for --help, and after any usage error.
constexpr const char* kUsage =
    "usage: velkor-sim-standin [--port N] [--scenario lowi|vqpr|FILE] [--aircraft-path PATH]\n"
    "                          [--rate HZ] [--time-scale X]\n"
    "  --port N            TCP port to listen on at 127.0.0.1 (default 7385, 0 picks a free one)\n"
    "  --scenario S        a shipped scenario by name, or a scenario JSON file (default lowi)\n"
    "  --aircraft-path P   path reported as the AircraftLoaded system state\n"
    "  --rate HZ           visual frames per second (default 30)\n"
    "  --time-scale X      simulated seconds per real second (default 1)\n"
    "Commands on standard input, one per line:\n"
    "  pause / unpause     freeze or release the aircraft (Pause / Unpaused events)\n"
    "  quit                send Quit to every client, close their connections and end\n"
    "  refuse / accept     stop or resume accepting connections\n"
    "  exception CODE      queue an exception message with CODE to every client\n"
    "  aircraft PATH       change the path reported as AircraftLoaded\n"
    "Clients find the stand-in through VELKOR_SIM_ADDRESS (host:port, default 127.0.0.1:7385).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts only a whole string that is a finite number above zero, e.g. "30" or "0.5"; "30hz", "0"
// and "inf" are refused.
std::optional<double> positiveNumber(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

struct Arguments {
    std::uint16_t port = standin::wire::kDefaultPort;
    std::string scenario = "lowi";
    std::optional<std::string> aircraftPath;
    double rate = 30;
    double timeScale = 1;
};

Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Consumes the following argument by advancing i, so the loop does not read it as an
        // option; fails when the option comes last.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--port") {
            const std::string text = value();
            unsigned port = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            // Parsing into an unsigned refuses signs and trailing text; 0 passes, letting the
            // system pick a port.
            if (error != std::errc() || end != text.data() + text.size() || port > 65535) {
                throw UsageError("--port needs a number from 0 to 65535, not '" + text + "'");
            }
            args.port = static_cast<std::uint16_t>(port);
        } else if (option == "--scenario") {
            args.scenario = value();
        } else if (option == "--aircraft-path") {
            args.aircraftPath = value();
            // A path of kMaxPath bytes or more is refused.
            if (args.aircraftPath->size() >= simlink::kMaxPath) {
                throw UsageError("--aircraft-path must be shorter than 260 bytes");
            }
        } else if (option == "--rate") {
            const std::string text = value();
            const auto rate = positiveNumber(text);
            // The rate is also capped at 100000 frames per second.
            if (!rate || *rate > 100000) throw UsageError("--rate needs frames per second above 0, not '" + text + "'");
            args.rate = *rate;
        } else if (option == "--time-scale") {
            const std::string text = value();
            const auto scale = positiveNumber(text);
            if (!scale) throw UsageError("--time-scale needs a number above 0, not '" + text + "'");
            args.timeScale = *scale;
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before parsing, so it wins even alongside bad options.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    Arguments args;
    try {
        args = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "[ERROR] " << e.what() << "\n" << kUsage;
        // Exit codes: 2 for a usage error, 1 for a failure while running, 0 after a normal quit.
        return 2;
    }

    std::atomic<bool> stopSignal{false};
    // Installed before the server starts, so a signal at any later point reaches the quit loop
    // below.
    standin::watchStopSignals(stopSignal);
    try {
        standin::ServerOptions options;
        options.port = args.port;
        // A bare name resolves to a JSON file in the folder beside the program.
        const auto file = standin::scenarioPath(args.scenario, standin::executableFolder() / "sim-standin-scenarios");
        options.scenario = standin::loadScenario(file);
        if (args.aircraftPath) options.aircraftPath = *args.aircraftPath;
        options.rateHz = args.rate;
        options.timeScale = args.timeScale;
        // Shared with the input thread, which may outlive this scope while it
        // waits for a line that never comes.
        auto server = std::make_shared<standin::StandinServer>(std::move(options));
        // The server is started before the input thread exists, so the first command finds it
        // running.
        server->start();

        // Standard input may close at once (no terminal); the stand-in then
        // simply runs until it is told to quit or stopped by a signal.
        std::thread([server] {
            // Each line goes to the server as a command; the thread is detached so getline can
            // block without holding up shutdown.
            std::string line;
            while (std::getline(std::cin, line)) server->command(line);
        }).detach();

        // Polls every 100 ms. A stop signal is turned into the same quit command as typed input,
        // and exchange clears the flag so each signal yields one quit.
        while (!server->waitForQuit(std::chrono::milliseconds(100))) {
            if (stopSignal.exchange(false)) server->command("quit");
        }
        server->stop();
        std::cerr.flush();
        return 0;
    } catch (const standin::ScenarioError& e) {
        // Each kind of failure gets its own message before exit code 1.
        std::cerr << "[ERROR] scenario " << e.what() << std::endl;
    } catch (const standin::net::NetError& e) {
        std::cerr << "[ERROR] " << e.what() << " (is another stand-in running? choose another --port)" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << std::endl;
    }
    return 1;
}

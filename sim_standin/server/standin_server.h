#pragma once
// The simulator's side of the SimConnect interface: accepts clients over TCP,
// answers their data definitions, requests, events and system-state queries,
// and streams the state of an aircraft flying a scenario. All simulation and
// client work happens on one thread; other threads talk to it only through
// `command`.

#include "scenario.h"
#include "wire_protocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace standin {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = wire::kDefaultPort;  // 0 picks a free port
    Scenario scenario;
    std::string aircraftPath = "SimObjects\\Airplanes\\Asobo_TBM930\\aircraft.cfg";
    double rateHz = 30;     // visual frames per second
    double timeScale = 1;   // simulated seconds per real second
    // Receives every log line; when empty, lines go to standard error.
    std::function<void(const std::string&)> log;
};

class StandinServer {
public:
    // Starts listening at once (throws net::NetError when the port is taken,
    // std::invalid_argument for a bad rate or time scale); `start` runs the loop.
    explicit StandinServer(ServerOptions options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    std::uint16_t port() const;
    void start();
    // Ends the loop and drops every client without telling them.
    void stop();

    // One line of the command language: pause, unpause, quit, refuse, accept,
    // "exception CODE", "aircraft PATH". Returns an error text for a line that
    // is not a command, empty when the command was queued.
    std::string command(const std::string& line);

    // True once `quit` has told every client and closed their connections.
    bool waitForQuit(std::chrono::milliseconds timeout);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin

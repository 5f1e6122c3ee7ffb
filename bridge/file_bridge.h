#pragma once
// The bridge in file mode: owns the simulator client, publishes its flight
// data and connection state as files in the data folder, obeys the command
// file there and records tests into the user's application-data folder.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "simconnect_client.h"
#include "whole_file_writer.h"

namespace bridge {

// Where the bridge prints and the clocks and file operations it uses; tests
// replace them, the program keeps the defaults.
struct BridgeEnvironment {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
    // Monotonic clock in nanoseconds (the clock of FlightData::timestamp).
    std::function<std::int64_t()> monotonicNow;
    // Wall clock in seconds since 1970.
    std::function<std::time_t()> wallNow;
    RenameFile renameFile = renameReplacing;
};

inline constexpr const char* kClientName = "MSFS Velkor Tracker";

class FileBridge {
public:
    explicit FileBridge(const simlink::SimConnectApi& api, BridgeEnvironment environment = {});
    ~FileBridge();
    FileBridge(const FileBridge&) = delete;
    FileBridge& operator=(const FileBridge&) = delete;

    // Chooses the data folder (the given one, else APPDATA's Velkor folder),
    // creates it and builds the three file paths.
    void setupDataDirectory(const std::string& folder);
    void installCallbacks();
    // Connects, starts the data stream and the dispatch thread and runs the
    // command loop. Returns at once when the connection fails; otherwise when
    // the simulator quits (the connection then reads as ended in both data
    // files) or after stop().
    void run();
    // Ends the loops of run(), for hosts that embed the bridge.
    void stop();
    bool simulatorQuit() const { return simulatorQuit_; }

    // One pass over the command file, and the command table.
    void checkCommands();
    void executeCommand(const std::string& command);

    // Test recording.
    void startTest();
    void stopTest();

    // Data files.
    void writeFlightData(const simlink::FlightData& sample);
    void writeStatus(bool connected);

    simlink::SimConnectClient& client() { return *client_; }
    const std::string& dataFilePath() const { return dataFilePath_; }
    const std::string& commandFilePath() const { return commandFilePath_; }
    const std::string& statusFilePath() const { return statusFilePath_; }
    bool testActive();
    bool recordingOpen();

private:
    void writeDataFile();
    void endConnection();
    void openRecording();
    void printOut(const std::string& line) const;
    void printErr(const std::string& line) const;

    BridgeEnvironment env_;
    // Held in an optional so that teardown can destroy the client while the
    // members its last connection callback touches are still alive.
    std::optional<simlink::SimConnectClient> client_;
    std::atomic<bool> running_{false};
    std::atomic<bool> simulatorQuit_{false};
    std::string lastJson_;
    std::string dataFilePath_;
    std::string commandFilePath_;
    std::string statusFilePath_;
    // Guards the test state against the dispatch thread's samples.
    std::mutex testMutex_;
    bool testActive_ = false;
    std::int64_t testStartTime_ = 0;
    std::ofstream testFile_;
};

}  // namespace bridge

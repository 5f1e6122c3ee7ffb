#include "file_bridge.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "path_text.h"
#include "velkor_folder.h"

namespace bridge {

namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stops and joins the dispatch thread however run() is left.
class DispatchThread {
public:
    DispatchThread(simlink::SimConnectClient& client, std::atomic<bool>& running)
        : running_(running), thread_([&client, &running] { client.dispatchLoop(running); }) {}
    ~DispatchThread() {
        running_ = false;
        thread_.join();
    }
    DispatchThread(const DispatchThread&) = delete;
    DispatchThread& operator=(const DispatchThread&) = delete;

private:
    std::atomic<bool>& running_;
    std::thread thread_;
};

}  // namespace

FileBridge::FileBridge(const simlink::SimConnectApi& api, BridgeEnvironment environment)
    : env_(std::move(environment)) {
    if (!env_.monotonicNow) {
        env_.monotonicNow = steadyNanoseconds;
    }
    if (!env_.wallNow) {
        env_.wallNow = [] { return std::time(nullptr); };
    }
    if (!env_.renameFile) {
        env_.renameFile = renameReplacing;
    }
    client_.emplace(api, *env_.out, *env_.err);
}

FileBridge::~FileBridge() {
    {
        std::lock_guard lock(testMutex_);
        if (testFile_.is_open()) {
            testFile_.close();
        }
    }
    // With the paths gone the client's final "disconnected" callback finds no
    // status file to write, as intended: the process is ending.
    dataFilePath_.clear();
    commandFilePath_.clear();
    statusFilePath_.clear();
    lastJson_.clear();
    client_.reset();
}

void FileBridge::printOut(const std::string& line) const { *env_.out << (line + '\n') << std::flush; }

void FileBridge::printErr(const std::string& line) const { *env_.err << (line + '\n') << std::flush; }

void FileBridge::setupDataDirectory(const std::string& folder) {
    std::string dataFolder;
    if (!folder.empty()) {
        dataFolder = folder;
        printOut("[PORTABLE] Using portable temp directory: " + dataFolder);
    } else if (const auto appData = simlink::appDataFolder()) {
        dataFolder = *appData + simlink::pathSeparator() + "Velkor";
        printOut("[LEGACY] Using APPDATA directory: " + dataFolder);
    }
    // One level only. An existing folder is the normal case; any other
    // failure shows up later as files that cannot be written.
    std::error_code ignored;
    std::filesystem::create_directory(simlink::pathFromUtf8(dataFolder), ignored);
    dataFilePath_ = dataFolder + simlink::pathSeparator() + "current_flight_data.json";
    commandFilePath_ = dataFolder + simlink::pathSeparator() + "python_commands.txt";
    statusFilePath_ = dataFolder + simlink::pathSeparator() + "simconnect_status.json";
    printOut("[BRIDGE] Data file: " + dataFilePath_);
}

void FileBridge::installCallbacks() {
    client_->dataCallback = [this](const simlink::FlightData& sample) { writeFlightData(sample); };
    client_->connectionCallback = [this](bool connected) {
        printOut(connected ? "[OK] Connected to MSFS" : "[CUSTOM ERROR] Disconnected from MSFS");
        writeStatus(connected);
    };
    client_->errorCallback = [this](const std::string& message) { printErr("[CUSTOM ERROR] " + message); };
    // This connection is over: a simulator started again needs a new one,
    // and a new bridge process makes it (the study application starts one).
    client_->quitCallback = [this] {
        if (!simulatorQuit_.exchange(true)) printOut("[BRIDGE] The simulator has quit - ending this connection");
        running_ = false;
    };
}

void FileBridge::run() {
    printOut("Starting MSFS Velkor Tracker (File-based Bridge)...");
    printOut("Data files location: " + dataFilePath_);
    printOut("");

    if (!client_->connect(kClientName)) {
        printOut("[CUSTOM ERROR] Failed to connect to SimConnect");
        printOut("Make sure Microsoft Flight Simulator is running.");
        return;
    }

    running_ = true;
    printOut("[OK] SimConnect connection established");
    printOut("[OK] File-based bridge ready for Python server");
    client_->startDataCollection();
    printOut("[OK] Auto-started data collection for monitoring");

    {
        DispatchThread dispatch(*client_, running_);
        while (running_) {
            checkCommands();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (simulatorQuit_) endConnection();
}

// Runs once the dispatch thread is joined, so no sample rewrites the
// flight-data file behind it. Without the file the study server reads "not
// connected" instead of the last sample frozen in place.
void FileBridge::endConnection() {
    std::error_code ignored;
    std::filesystem::remove(dataFilePath_, ignored);
    lastJson_.clear();
    writeStatus(false);
}

void FileBridge::stop() { running_ = false; }

}  // namespace bridge

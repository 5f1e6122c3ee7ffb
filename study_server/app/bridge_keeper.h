#pragma once
// Keeps one bridge running while the application runs. A bridge holds one
// simulator connection and ends when the simulator quits (or was not there to
// begin with); the keeper then starts a new one that waits for the next
// simulator, so the participant never has to restart the application.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "study_server/app/app_paths.h"
#include "study_server/platform/platform.h"

namespace velkor {

struct BridgeKeeperTiming {
    std::chrono::milliseconds poll{500};             // how often the bridge is looked at
    std::chrono::milliseconds relaunch_pause{3000};  // between an ended bridge and the next
};

class BridgeKeeper {
public:
    explicit BridgeKeeper(AppPaths paths, BridgeKeeperTiming timing = {});
    // Stops watching. The bridge is left running, as on every shutdown.
    ~BridgeKeeper();
    BridgeKeeper(const BridgeKeeper&) = delete;
    BridgeKeeper& operator=(const BridgeKeeper&) = delete;

    // Starts the bridge on the calling thread (with the start-up lines) and,
    // when it runs, watches it from a thread of its own. Returns whether it runs.
    bool start();

private:
    void watch();
    void watch_loop();
    // False when stop was asked for while waiting.
    bool wait(std::chrono::milliseconds how_long);
    std::optional<std::filesystem::file_time_type> status_file_time() const;

    AppPaths paths_;
    BridgeKeeperTiming timing_;
    std::optional<platform::DetachedProcess> bridge_;
    // The status file's time when the bridge was started: a bridge that
    // connected has written the file since.
    std::optional<std::filesystem::file_time_type> status_time_at_launch_;
    bool absence_reported_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velkor

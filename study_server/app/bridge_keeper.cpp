#include "study_server/app/bridge_keeper.h"

#include <exception>
#include <string>

#include "study_server/app/app_log.h"
#include "study_server/app/startup.h"

namespace velkor {
namespace fs = std::filesystem;

namespace {

std::string seconds_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

BridgeKeeper::BridgeKeeper(AppPaths paths, BridgeKeeperTiming timing)
    : paths_(std::move(paths)), timing_(timing) {}

BridgeKeeper::~BridgeKeeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<fs::file_time_type> BridgeKeeper::status_file_time() const {
    std::error_code error;
    const auto time = fs::last_write_time(paths_.temp_dir / "simconnect_status.json", error);
    if (error) return std::nullopt;
    return time;
}

bool BridgeKeeper::start() {
    status_time_at_launch_ = status_file_time();
    bridge_ = start_simconnect_bridge(paths_);
    if (!bridge_) return false;
    thread_ = std::thread([this] { watch(); });
    return true;
}

bool BridgeKeeper::wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

void BridgeKeeper::watch() {
    // Nothing may leave this thread: a failure ends the watching, never the
    // application.
    try {
        watch_loop();
    } catch (const std::exception& error) {
        log_message(std::string("[BRIDGE ERROR] Stopped watching the bridge: ") + error.what() +
                    ". Restart the application if the simulator status stays red.");
    }
}

void BridgeKeeper::watch_loop() {
    while (wait(timing_.poll)) {
        if (!bridge_->has_ended()) continue;
        const bool had_connection = status_file_time() != status_time_at_launch_;
        if (had_connection) {
            // Nothing refreshes its flight data any more (a bridge that quit
            // has removed the file itself; one that crashed has not). A bridge
            // that never connected wrote no flight data, so a file there is
            // another bridge's and stays.
            remove_flight_data_file(paths_);
            log_message("[BRIDGE] The simulator connection has ended; starting a new bridge in " +
                        seconds_text(timing_.relaunch_pause) + " to wait for the simulator");
            absence_reported_ = false;
        } else if (!absence_reported_) {
            // A bridge that finds no simulator ends at once; say so once, not
            // on every attempt.
            log_message("[BRIDGE] The simulator is not running; a new bridge will look for it every " +
                        seconds_text(timing_.relaunch_pause));
            absence_reported_ = true;
        }
        if (!wait(timing_.relaunch_pause)) return;
        status_time_at_launch_ = status_file_time();
        bridge_ = start_simconnect_bridge(paths_, true);
        if (!bridge_) {
            log_message("[BRIDGE ERROR] No new bridge could be started; restart the application to try again.");
            return;
        }
    }
}

}  // namespace velkor

// MSFSVelkorResearch: prepares its folder and log, ends earlier copies of
// itself, starts the simulator bridge and the local HTTP server, and shows the
// study in a window (or the default browser when there is no display).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/private_files.h"
#include "study_server/app/app_log.h"
#include "study_server/app/app_paths.h"
#include "study_server/app/path_text.h"
#include "study_server/app/bridge_keeper.h"
#include "study_server/platform/app_window.h"
#include "study_server/pages/page_document.h"
#include "study_server/http/http_server.h"
#include "study_server/platform/platform.h"
#include "study_server/app/settings.h"
#include "study_server/app/startup.h"
#include "study_server/http/study_api.h"

namespace {

using namespace velkor;

// The log names the study by its usual address; the window and the browser
// open the loopback address itself, which is the one the server listens on
// (a browser trying IPv6 first could otherwise reach another program's
// [::1]:7379).
const std::string kRootAddress = "http://localhost:" + std::to_string(kStudyPort) + "/";
const std::string kOpenAddress = "http://127.0.0.1:" + std::to_string(kStudyPort) + "/";

// Ends the process at once: the server thread and any cloud call under way
// end with it, and the bridge keeps running on its own.
[[noreturn]] void end_process(int code) {
    close_app_log();
    std::_Exit(code);
}

[[noreturn]] void run_browser_mode(const AppPaths& paths, bool serving) {
    if (!serving) {
        const auto page = paths.temp_dir / "port_in_use.html";
        std::ofstream(page, std::ios::binary) << port_in_use_page(kStudyPort);
        const std::string error = platform::open_in_browser(utf8(page));
        if (!error.empty()) log_message("[ERROR] Could not open the browser: " + error);
        end_process(1);
    }
    platform::catch_interrupts();
    const std::string error = platform::open_in_browser(kOpenAddress);
    if (!error.empty())
        log_message("[ERROR] Could not open the browser: " + error + ". Open " + kOpenAddress +
                    " in a web browser to take part in the study.");
    platform::wait_for_interrupt();
    log_message("\nShutting down...");
    end_process(0);
}

int run() {
    std::string no_window_reason;
    const bool window = window_available(no_window_reason);
    if (!window) {
        // In browser mode Ctrl+C is the way to stop; one during start-up is
        // answered once the keep-alive loop runs.
        platform::catch_interrupts();
    }

    const AppPaths paths = AppPaths::for_app_dir(platform::executable_path().parent_path());
    try {
        get_portable_temp_dir(paths);
    } catch (const std::exception& error) {
        platform::show_error_message("[ERROR] Cannot create the folder " + utf8(paths.temp_dir) + ": " + error.what() +
                                     ". Move the application to a folder you can write to and start it again.");
        return 1;
    }
    if (!open_app_log(paths.log_file)) {
        platform::show_error_message("[ERROR] Cannot open the log file " + utf8(paths.log_file) +
                                     ". Check that the folder is writable and start the application again.");
        return 1;
    }
    write_start_banner(paths);
    if (!window)
        log_message("[WARNING] The window component is not installed or cannot be used (" + no_window_reason +
                    "): using browser mode");
    log_message("MSFS Velkor Tracker - Portable Research Edition");
    log_message(std::string(50, '='));

    kill_previous_instances("MSFSVelkorResearch" + platform::executable_suffix(), platform::current_process_id());
    log_message("Starting server on port " + std::to_string(kStudyPort) + "...");
    // A file from an earlier run is no live aircraft; the new bridge writes
    // its own once it is connected.
    if (remove_flight_data_file(paths)) log_message("[BRIDGE] Removed the flight data left by an earlier run");
    // Never destroyed: the process ends through end_process, leaving the bridge running.
    auto* bridge_keeper = new BridgeKeeper(paths);
    bridge_keeper->start();

    const Settings settings = Settings::load(paths.app_dir);
    std::istringstream text_problems(load_study_texts(paths.app_dir));
    for (std::string line; std::getline(text_problems, line);) log_message(line);
    const auto api = make_study_endpoints(paths, settings);
    // Never destroyed: the process ends through end_process while it serves.
    auto* server = new StudyHttpServer(*api, paths.static_dir);
    const std::string bind_error = server->bind(kStudyPort);
    const bool serving = bind_error.empty();
    if (serving) {
        log_message("Server running at " + kRootAddress);
        server->start();
    } else {
        log_message("[ERROR] Port " + std::to_string(kStudyPort) + " is already in use: " + bind_error);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    if (!window) {
        log_message("Opening the study in the default browser because the window component is not available");
        run_browser_mode(paths, serving);
    }
    log_message("Opening windowed application...");
    try {
        run_app_window(WindowOptions{.title = "MSFS Velkor Research", .profile_dir = paths.temp_dir / "window-profile"},
                       serving ? kOpenAddress : "",
                       serving ? "" : port_in_use_page(kStudyPort));
    } catch (const std::exception& error) {
        log_message(std::string("[ERROR] The window component failed: ") + error.what());
        log_message("Falling back to browser mode...");
        run_browser_mode(paths, serving);
    }
    log_message("Window closed - shutting down...");
    end_process(serving ? 0 : 1);
}

}  // namespace

int main() {
    velkor::make_new_files_private();
    try {
        return run();
    } catch (const std::exception& error) {
        velkor::log_message(std::string("[ERROR] The study application stopped: ") + error.what());
        velkor::platform::show_error_message(std::string("[ERROR] The study application stopped: ") + error.what());
        return 1;
    }
}

/*
 * Carries out the start-up steps one at a time, each working from the AppPaths layout and
 * reporting through the app log. The temp folder step lets its error escape so the caller can
 * stop. The other steps log their problems and return a result, so start-up can go on without
 * them.
 */
#include "study_server/app/startup.h"

#include "study_server/app/app_log.h"
#include "study_server/platform/platform.h"
#include "study_server/app/path_text.h"

namespace velkor {
namespace fs = std::filesystem;

fs::path get_portable_temp_dir(const AppPaths& paths) {
    // The throwing overload: a folder that already exists is not an error, but a missing parent
    // folder throws.
    fs::create_directory(paths.temp_dir);
    return paths.temp_dir;
}

void write_start_banner(const AppPaths& paths) {
    const std::string line(60, '=');
    log_message(line);
    log_message("MSFS Velkor Tracker - Portable Research Edition");
    log_message(line);
    log_message("Temp directory: " + utf8(paths.temp_dir));
    log_message("Data file: " + utf8(paths.data_file));
    log_message("Log file: " + utf8(paths.log_file));
}

int kill_previous_instances(const std::string& executable_name, int own_pid) {
    int ended = 0;
    try {
        for (int pid : platform::find_processes_by_executable_name(executable_name)) {
            // Skipping the running process's own id keeps it from ending itself.
            if (pid == own_pid) continue;
            // A process that ended meanwhile, or whose id now belongs to
            // another program, is not counted.
            if (!platform::kill_process(pid, executable_name)) continue;
            log_message("[KILLSWITCH] Closed previous instance (PID " + std::to_string(pid) + ")");
            ++ended;
        }
    } catch (const std::exception& error) {
        // An exception from the search or from any kill ends the loop at once; the count so far is
        // returned and the "none found" line is not written.
        log_message(std::string("[KILLSWITCH] Warning: ") + error.what());
        return ended;
    }
    if (ended == 0) log_message("[KILLSWITCH] No previous instances found");
    return ended;
}

std::optional<platform::DetachedProcess> start_simconnect_bridge(const AppPaths& paths, bool quiet) {
    if (!quiet) log_message("[BRIDGE] Running as .exe, looking for bridge at: " + utf8(paths.bridge_exe));
    std::error_code error;
    // Checked even on a quiet relaunch, so a bridge that has disappeared is always logged; an
    // error while checking counts as missing.
    if (!fs::exists(paths.bridge_exe, error)) {
        log_message("[BRIDGE] ERROR: SimConnect bridge not found at: " + utf8(paths.bridge_exe));
        return std::nullopt;
    }
    try {
        auto bridge =
            platform::spawn_detached(paths.bridge_exe, {"--file-mode", utf8(paths.temp_dir)}, paths.bridge_log);
        if (!quiet) {
            log_message("[BRIDGE] Started SimConnect bridge with temp dir: " + utf8(paths.temp_dir));
            log_message("[BRIDGE] Bridge output logged to: " + utf8(paths.bridge_log));
        }
        return bridge;
    } catch (const std::exception& failure) {
        log_message(std::string("[BRIDGE ERROR] ") + failure.what());
        return std::nullopt;
    }
}

bool remove_flight_data_file(const AppPaths& paths) {
    std::error_code ignored;
    // Any error is ignored: false means either that there was no file or that it could not be
    // removed.
    return fs::remove(paths.data_file, ignored);
}

std::string port_in_use_page(int port) {
    // This number is the only text inserted into the page, and digits need no HTML escaping.
    const std::string p = std::to_string(port);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<title>MSFS Velkor Research could not start</title>"
           "<style>body{font-family:sans-serif;max-width:40em;margin:4em auto;line-height:1.5;color:#222}</style>"
           "</head><body><h1>The study could not start</h1>"
           "<p>Another program on this computer is using port " + p +
           ", which the study needs.</p>"
           "<p>Please close that program (or restart the computer), then start the study again.</p>"
           "</body></html>\n";
}

}  // namespace velkor

#pragma once
// The steps of the study application's start-up, each usable on its own so
// that they can be run against a throw-away application folder.

#include <filesystem>
#include <optional>
#include <string>

#include "study_server/app/app_paths.h"
#include "study_server/platform/platform.h"

namespace velkor {

// Creates paths.temp_dir if missing (one level) and returns it. Throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path get_portable_temp_dir(const AppPaths& paths);

// The records every run of the log opens with.
void write_start_banner(const AppPaths& paths);

// Ends, with force, every other process whose executable file name is
// `executable_name`, never `own_pid`. Logs one "[KILLSWITCH]" line per ended
// process, or that there were none. Returns how many were ended.
int kill_previous_instances(const std::string& executable_name, int own_pid);

// Starts the bridge detached with "--file-mode" and the temp folder, its
// output appended to the bridge log. Returns nothing (and logs why) when there
// is no bridge or it cannot be started; start-up goes on either way. A `quiet`
// start (a relaunch, which logs its own line) leaves out the lines of success.
std::optional<platform::DetachedProcess> start_simconnect_bridge(const AppPaths& paths, bool quiet = false);

// Removes the flight-data file: once no bridge refreshes it, it would show a
// simulator that may be long gone as connected. True when there was one.
bool remove_flight_data_file(const AppPaths& paths);

// Shown instead of the study when another program holds the study port.
std::string port_in_use_page(int port);

}  // namespace velkor

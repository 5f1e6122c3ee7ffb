#pragma once
// Every path of the study application hangs off the folder that holds its
// executable, never the current directory.

#include <filesystem>

namespace velkor {

struct AppPaths {
    std::filesystem::path app_dir;      // folder of the executable
    std::filesystem::path temp_dir;     // app_dir/temp (absolute)
    std::filesystem::path log_file;     // temp_dir/log.txt
    std::filesystem::path data_file;    // temp_dir/current_flight_data.json
    std::filesystem::path bridge_log;   // temp_dir/simconnect_log.txt
    std::filesystem::path bridge_exe;   // app_dir/simconnect/velkor-tracker-bridge[.exe]
    std::filesystem::path static_dir;   // app_dir/static

    // Lays out the paths for an application folder (does not create anything).
    static AppPaths for_app_dir(const std::filesystem::path& app_dir);
};

}  // namespace velkor

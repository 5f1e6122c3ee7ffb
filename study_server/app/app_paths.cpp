/*
 * Builds every application path from one folder, computing them from the given path alone without
 * touching the disk.
 */
#include "study_server/app/app_paths.h"

#include "study_server/platform/platform.h"

namespace velkor {

AppPaths AppPaths::for_app_dir(const std::filesystem::path& app_dir) {
    AppPaths paths;
    // A relative folder resolves against the current directory here; lexically_normal then drops
    // "." and ".." parts, so "a/b/../c" becomes "a/c".
    paths.app_dir = std::filesystem::absolute(app_dir).lexically_normal();
    paths.temp_dir = paths.app_dir / "temp";
    paths.log_file = paths.temp_dir / "log.txt";
    paths.data_file = paths.temp_dir / "current_flight_data.json";
    paths.bridge_log = paths.temp_dir / "simconnect_log.txt";
    paths.bridge_exe = paths.app_dir / "simconnect" / ("velkor-tracker-bridge" + platform::executable_suffix());
    paths.static_dir = paths.app_dir / "static";
    return paths;
}

}  // namespace velkor

#pragma once
// Path conventions of the bridge's files: the platform's separator, the
// user's application-data folder (velkor_folder_<platform>.cpp) and the
// Velkor folder under it, where the diagnostic file and the test recordings
// go.

#include <optional>
#include <string>

namespace simlink {

char pathSeparator();

// The value of the environment variable APPDATA as UTF-8, or nothing when it
// is not set. On Windows it is read through the wide API, so a user folder
// outside the ANSI code page comes through unchanged.
std::optional<std::string> appDataFolder();

// appData + separator + "Velkor" + separator.
inline std::string velkorFolder(const std::string& appData) {
    return appData + pathSeparator() + "Velkor" + pathSeparator();
}

}  // namespace simlink

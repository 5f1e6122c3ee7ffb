#pragma once
// Path conventions of the bridge's files: the platform's separator
// (velkor_folder_<platform>.cpp) and the Velkor folder under the user's
// application-data folder, where the diagnostic file and the test recordings
// go.

#include <optional>
#include <string>

namespace simlink {

char pathSeparator();

// The user's application-data folder: APPDATA, and on Linux without it the
// XDG data folder (XDG_DATA_HOME, else ~/.local/share). Nothing when none is
// known.
std::optional<std::string> appDataFolder();

// appData + separator + "Velkor" + separator.
inline std::string velkorFolder(const std::string& appData) {
    return appData + pathSeparator() + "Velkor" + pathSeparator();
}

}  // namespace simlink

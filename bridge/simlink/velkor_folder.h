#pragma once
// Path conventions of the bridge's files: the platform's separator, the
// user's application-data folder (velkor_folder_<platform>.cpp) and the
// Velkor folder under it, where the diagnostic file and the test recordings
// go.

#include <optional>
#include <string>

namespace simlink {

char pathSeparator();

// The user's application-data folder as UTF-8: APPDATA (on Windows read
// through the wide API, so a folder outside the ANSI code page comes through
// unchanged), and on Linux without it the XDG data folder (XDG_DATA_HOME,
// else ~/.local/share). Nothing when none is known.
std::optional<std::string> appDataFolder();

// appData + separator + "Velkor" + separator.
inline std::string velkorFolder(const std::string& appData) {
    return appData + pathSeparator() + "Velkor" + pathSeparator();
}

}  // namespace simlink

#pragma once
// Path conventions of the bridge's files: the platform's separator
// (velkor_folder_<platform>.cpp) and the Velkor folder under the user's
// application-data folder, where the diagnostic file and the test recordings
// go.

#include <string>

namespace simlink {

char pathSeparator();

// appData + separator + "Velkor" + separator.
inline std::string velkorFolder(const std::string& appData) {
    return appData + pathSeparator() + "Velkor" + pathSeparator();
}

}  // namespace simlink

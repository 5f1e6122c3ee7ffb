/*
 * Takes the name of the folder that directly holds the aircraft file. For example,
 * "C:\x\Asobo_C172\aircraft.cfg" gives the folder "C:\x\Asobo_C172" and then "C172".
 */
#include "aircraft_name.h"

namespace simlink {

std::string extractAircraftName(const std::string& path) {
    const std::string unknown = "Unknown";
    if (path.empty()) return unknown;
    const auto fileSeparator = path.find_last_of("\\/");
    // A lone separator at index 0, as in "/aircraft.cfg", leaves no folder to name.
    if (fileSeparator == std::string::npos || fileSeparator == 0) return unknown;
    const std::string folder = path.substr(0, fileSeparator);
    const auto folderSeparator = folder.find_last_of("\\/");
    if (folderSeparator == std::string::npos) return unknown;
    std::string name = folder.substr(folderSeparator + 1);
    const std::string prefix = "Asobo_";
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    return name;
}

}  // namespace simlink

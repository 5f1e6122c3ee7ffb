/*
 * Windows path conventions: a backslash separator, and APPDATA from the environment, or nothing
 * when it is unset.
 */
#include <cstdlib>

#include "velkor_folder.h"

namespace simlink {

char pathSeparator() { return '\\'; }

std::optional<std::string> appDataFolder() {
    if (const char* appData = std::getenv("APPDATA")) return std::string(appData);
    return std::nullopt;
}

}  // namespace simlink

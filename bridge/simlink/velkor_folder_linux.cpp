#include <cstdlib>

#include "velkor_folder.h"

namespace simlink {

char pathSeparator() { return '/'; }

std::optional<std::string> appDataFolder() {
    if (const char* appData = std::getenv("APPDATA")) return std::string(appData);
    // The XDG base-directory rules: a relative XDG_DATA_HOME is ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share";
    return std::nullopt;
}

}  // namespace simlink

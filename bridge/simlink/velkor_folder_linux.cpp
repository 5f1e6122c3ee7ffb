#include <cstdlib>

#include "velkor_folder.h"

namespace simlink {

char pathSeparator() { return '/'; }

std::optional<std::string> appDataFolder() {
    const char* value = std::getenv("APPDATA");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace simlink

#include "platform.h"

#include <sys/stat.h>

#include <ctime>

namespace bridge {

char pathSeparator() { return '/'; }

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::tm localTime(std::time_t time) {
    std::tm result{};
    ::localtime_r(&time, &result);
    return result;
}

}  // namespace bridge

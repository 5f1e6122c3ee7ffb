#include "platform.h"

#include <direct.h>

#include <ctime>

namespace bridge {

char pathSeparator() { return '\\'; }

bool makeDirectory(const std::string& path) { return ::_mkdir(path.c_str()) == 0; }

std::tm localTime(std::time_t time) {
    std::tm result{};
    ::localtime_s(&result, &time);
    return result;
}

}  // namespace bridge

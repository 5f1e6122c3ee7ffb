/*
 * Converts seconds to local calendar parts with the reentrant POSIX localtime_r.
 */
#include "local_time.h"

namespace simlink {

std::tm localTime(std::time_t seconds) {
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

}  // namespace simlink

/*
 * Converts seconds to local calendar parts with the Windows runtime's reentrant localtime_s.
 */
#include "local_time.h"

namespace simlink {

std::tm localTime(std::time_t seconds) {
    std::tm parts{};
    localtime_s(&parts, &seconds);
    return parts;
}

}  // namespace simlink

#pragma once
// Wall-clock seconds broken down in the local time zone, thread-safe
// (local_time_<platform>.cpp).

#include <ctime>

namespace simlink {

std::tm localTime(std::time_t seconds);

}  // namespace simlink

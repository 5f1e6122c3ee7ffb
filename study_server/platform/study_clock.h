#pragma once
// The wall clock the study endpoints read, behind a seam so tests can let
// time pass (briefing timers, elapsed recording time) without sleeping.

#include <chrono>

namespace velkor {

// Seconds since the Unix epoch, with fraction, from the system clock.
inline double wall_clock_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, with fraction.
    virtual double now() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override { return wall_clock_now(); }
};

}  // namespace velkor

// Conversions between dispatch::Time and the standard clock the waits use.
#pragma once

#include "platform/dispatch.h"

#include <chrono>

namespace dispatch::detail {

// The steady-clock instant of an uptime deadline. uptimeNanoseconds() reads the same clock, so
// a condition variable waiting until this instant wakes at the deadline. Deadlines beyond what
// the clock can represent are clamped to its far end; callers treat timeForever on their own.
std::chrono::steady_clock::time_point steadyTimePoint(Time deadline);

}  // namespace dispatch::detail

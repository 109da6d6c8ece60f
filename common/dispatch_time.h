// Durations in seconds, as the tools state them, turned into what Dispatch takes: deadlines and
// timer intervals in nanoseconds. The one place that multiplies by nanosecondsPerSecond.
#pragma once

#include "platform/dispatch.h"

#include <cstdint>

namespace tovrin {

// `seconds` in nanoseconds, truncated toward zero.
inline std::int64_t nanosecondsFromSeconds(double seconds) {
    return static_cast<std::int64_t>(seconds * static_cast<double>(dispatch::nanosecondsPerSecond));
}

// The deadline `seconds` from now, for after(), semaphore waits and a timer's first event.
inline dispatch::Time dispatchTimeAfter(double seconds) {
    return dispatch::time(dispatch::timeNow, nanosecondsFromSeconds(seconds));
}

// A timer's repeat interval of `seconds`, in the unsigned nanoseconds that setTimer takes.
inline std::uint64_t timerInterval(double seconds) {
    return static_cast<std::uint64_t>(nanosecondsFromSeconds(seconds));
}

}  // namespace tovrin

// Host-clock ticks to milliseconds.
#pragma once

#include "platform/darwin.h"

#include <cstdint>

namespace tovrin {

inline constexpr double nanosecondsPerMillisecond = 1'000'000.0;

// The host clock's timebase, read once on first use (thread-safe), then only read. The first
// caller may be the audio IO queue, so after that first call the conversion is a few floating-
// point operations with no lock and no system call.
const darwin::MachTimebaseInfo& hostTimebase();

// ticks * numer / denom / 1e6, all in 64-bit floating point, keeping the fraction.
inline double hostTimeToMilliseconds(std::uint64_t hostTime) {
    const darwin::MachTimebaseInfo& timebase = hostTimebase();
    return static_cast<double>(hostTime) * static_cast<double>(timebase.numer) /
           static_cast<double>(timebase.denom) / nanosecondsPerMillisecond;
}

}  // namespace tovrin

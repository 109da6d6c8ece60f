// The uptime clock. On Linux the steady clock is CLOCK_MONOTONIC, which, like macOS's uptime
// clock, does not advance while the machine sleeps.
#include "dispatch/dispatch_time.h"

#include <cstdint>
#include <limits>

namespace dispatch {

std::uint64_t uptimeNanoseconds() {
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count());
}

Time time(Time base, std::int64_t deltaNanoseconds) {
    if (base == timeForever) {
        return timeForever;
    }
    const Time start = base == timeNow ? uptimeNanoseconds() : base;
    if (deltaNanoseconds <= 0) {
        return start;
    }
    const auto delta = static_cast<Time>(deltaNanoseconds);
    return delta >= timeForever - start ? timeForever : start + delta;
}

namespace detail {

std::chrono::steady_clock::time_point steadyTimePoint(Time deadline) {
    constexpr auto latest = static_cast<Time>(std::numeric_limits<std::int64_t>::max());
    const auto clamped = static_cast<std::int64_t>(deadline < latest ? deadline : latest);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(clamped)));
}

}  // namespace detail
}  // namespace dispatch

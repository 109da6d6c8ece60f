// The stall watchdog's decision on a clock the test controls: real time cannot tell a watchdog
// that trips after 10 s of silence from one that waits for 11 (it ticks once a second, so the
// first trips 10-11 s after the stall and the second 11-12 s), but the decision can.
#include "audio-tap/tap/tap_capture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tovrin::audiotap {
namespace {

constexpr std::uint64_t second = 1'000'000'000;

TEST(TapWatchdog, TripsOnceTheSilenceExceedsTenSeconds) {
    struct Case {
        const char* name;
        std::uint64_t lastCallback;
        std::uint64_t now;
        bool stalled;
    };
    const Case cases[] = {
        {"a callback just now", 5 * second, 5 * second, false},
        {"exactly the limit", 0, 10 * second, false},
        {"one nanosecond past the limit", 0, 10 * second + 1, true},
        {"10.7 s, not yet 11 whole seconds", 0, 10 * second + 7 * second / 10, true},
        // The whole seconds of both stamps differ by 10 here, the silence is 10.6 s.
        {"10.6 s across whole seconds", 3 * second / 10, 10 * second + 9 * second / 10, true},
        {"9.9 s across whole seconds", 9 * second / 10, 10 * second + 8 * second / 10, false},
        {"late in the uptime", 1'000'000 * second, 1'000'010 * second + 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStalled(c.lastCallback, c.now), c.stalled) << c.name;
    }
}

}  // namespace
}  // namespace tovrin::audiotap

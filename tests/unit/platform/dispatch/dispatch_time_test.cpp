// Deadline arithmetic: saturation at the ends of the clock.
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

using namespace dispatch;

// Checks time() against a table of bases and deltas, then against the running clock. Each row
// gives a base, a signed delta and the exact deadline expected, so the table needs no clock. The
// timeNow test has no fixed answer and compares with uptime readings instead.
struct TimeCase {
    const char* name;
    Time base;
    std::int64_t delta;
    Time expected;
    friend std::ostream& operator<<(std::ostream& os, const TimeCase& c) { return os << c.name; }
};

class TimeArithmetic : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeArithmetic, SaturatesAndClamps) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(time(c.base, c.delta), c.expected);
}

constexpr auto maxDelta = std::numeric_limits<std::int64_t>::max();

// A negative delta never moves a deadline back: 1000 with -500 stays 1000, not 500. Past the upper
// end the result sticks at timeForever, as when 100 is added to a base only 10 below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeArithmetic,
    testing::Values(TimeCase{"AddsToAFixedBase", 1000, 500, 1500},
                    TimeCase{"NegativeDeltaClampsAtBase", 1000, -500, 1000},
                    TimeCase{"ForeverStaysForever", timeForever, 5, timeForever},
                    TimeCase{"ForeverIgnoresNegative", timeForever, -5, timeForever},
                    TimeCase{"SaturatesInsteadOfWrapping", timeForever - 10, 100, timeForever},
                    // From 2^63 + 5, the largest delta wraps round to 4, below the base.
                    TimeCase{"HugeDeltaSaturates", timeForever - maxDelta + 5, maxDelta,
                             timeForever}),
    dispatch_test::CaseName());

// The two uptime readings bracket both calls, so each result must lie between them, the second
// shifted by one second.
TEST(Time, NowBaseIsTheCurrentUptime) {
    const std::uint64_t before = uptimeNanoseconds();
    const Time now = time(timeNow, 0);
    const Time later = time(timeNow, nanosecondsPerSecond);
    const std::uint64_t after = uptimeNanoseconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GE(later, before + nanosecondsPerSecond);
    EXPECT_LE(later, after + nanosecondsPerSecond);
}

}  // namespace

#include "common/host_time.h"

#include "support/simulator_fixture.h"

#include <chrono>
#include <thread>

namespace tovrin {
namespace {

// A Mac whose host clock ticks at 24 MHz (125/3 ns per tick), as Apple silicon's does: the
// conversion must use the ratio, not assume nanoseconds.
class NonUnitTimebase : public core_audio_test::SimulatorTest {
  protected:
    nlohmann::json world() const override {
        return {{"hostTimebase", {{"numer", 125}, {"denom", 3}}}};
    }
};

TEST_F(NonUnitTimebase, ConvertsTicksWithTheRatio) {
    struct Case {
        std::uint64_t ticks;
        double milliseconds;
    };
    const Case cases[] = {
        {0, 0.0},
        {24'000, 1.0},
        {36'000, 1.5},
        {1, 125.0 / 3.0 / 1e6},
        {24'000'000ULL * 3600, 3'600'000.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(hostTimeToMilliseconds(c.ticks), c.milliseconds) << c.ticks;
    }
    EXPECT_EQ(hostTimebase().numer, 125U);
    EXPECT_EQ(hostTimebase().denom, 3U);
}

TEST_F(NonUnitTimebase, HostClockAndConversionAgree) {
    // Ticks from the platform's host clock, converted, advance like real milliseconds. Each host
    // clock read is bracketed by two reads of the steady clock (the same monotonic clock on
    // these machines), so the elapsed host time must lie between the inner and the outer
    // bracket, however long the thread is held up between reads.
    using Steady = std::chrono::steady_clock;
    const auto milliseconds = [](Steady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const auto outerStart = Steady::now();
    const std::uint64_t start = darwin::machAbsoluteTime();
    const auto innerStart = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto innerEnd = Steady::now();
    const std::uint64_t end = darwin::machAbsoluteTime();
    const auto outerEnd = Steady::now();

    const double elapsedMs = hostTimeToMilliseconds(end) - hostTimeToMilliseconds(start);
    // Converting whole ticks of 125/3 ns loses less than a tick at each end.
    constexpr double tickMs = 125.0 / 3.0 / 1e6;
    EXPECT_GE(elapsedMs, milliseconds(innerEnd - innerStart) - 2 * tickMs);
    EXPECT_LE(elapsedMs, milliseconds(outerEnd - outerStart) + 2 * tickMs);
}

}  // namespace
}  // namespace tovrin

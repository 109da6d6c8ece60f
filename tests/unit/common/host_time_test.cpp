#include "common/host_time.h"

#include "simulator_fixture.h"

#include <chrono>
#include <thread>

namespace tovrin {
namespace {

// A Mac whose host clock ticks at 24 MHz (125/3 ns per tick), as Apple silicon's does: the
// conversion must use the ratio, not assume nanoseconds.
class NonUnitTimebase : public ca_test::SimulatorTest {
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
    // Ticks from the platform's host clock, converted, advance like real milliseconds.
    const std::uint64_t start = darwin::machAbsoluteTime();
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double elapsedMs =
        hostTimeToMilliseconds(darwin::machAbsoluteTime()) - hostTimeToMilliseconds(start);
    const double realMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();
    EXPECT_NEAR(elapsedMs, realMs, 5.0);
}

}  // namespace
}  // namespace tovrin

// The paced clock under a loop that wakes late: within the catch-up bound it owes every cycle
// and delivers them one per round of the loop, each with its own sample time and time stamps;
// beyond the bound the cycles due too long ago are skipped, and the hole they leave is exactly
// what it counts. The test holds its own loop's thread for a known time, as an overloaded
// machine would. Across a sleep of the Mac, shorter than that bound, it delivers nothing and
// owes nothing: the stamps jump by the sleep.
#include "daemon/paced_clock.h"
#include "daemon/limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim::EventLoop;
using sim::PacedClock;

constexpr double sampleRate = 48000;
constexpr std::uint32_t frames = 512;
constexpr auto period = std::chrono::duration<double>(frames / sampleRate);

struct LateCase {
    const char* name;
    std::chrono::milliseconds late;
};

class PacedClockLateTest : public testing::TestWithParam<LateCase> {};

TEST_P(PacedClockLateTest, OwesTheCyclesWithinTheBoundAndSkipsTheRest) {
    const auto& c = GetParam();
    EventLoop loop;
    std::vector<PacedClock::Tick> ticks;
    PacedClock clock(loop, [&](const PacedClock::Tick& tick) { ticks.push_back(tick); });
    clock.start(sampleRate, frames);
    while (ticks.size() < 3) {
        loop.runOnce(100ms);
    }
    std::this_thread::sleep_for(c.late);  // the loop's thread is held up
    const auto resumed = EventLoop::Clock::now();

    // One owed cycle per round, so that the loop serves its descriptors between them.
    const std::size_t before = ticks.size();
    loop.runOnce(0ms);
    EXPECT_EQ(ticks.size(), before + 1);
    // Then the rest of the backlog, until a cycle is due in the future again.
    while (ticks.empty() || ticks.back().dueAt < resumed) {
        loop.runOnce(100ms);
    }

    // Every cycle delivered carries its own stamps: the period it covers, in order.
    double holeCycles = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const auto covered = ticks[i].dueAt - ticks[i].capturedAt;
        EXPECT_NEAR(std::chrono::duration<double>(covered).count(), period.count(), 1e-6) << i;
        const double step = (ticks[i].sampleTime - ticks[i - 1].sampleTime) / frames;
        ASSERT_GE(step, 1.0) << i;
        holeCycles += step - 1;
        const double stampStep =
            std::chrono::duration<double>(ticks[i].capturedAt - ticks[i - 1].capturedAt).count() /
            period.count();
        EXPECT_NEAR(stampStep, step, 1e-3) << "the time stamps jump with the sample time " << i;
    }
    EXPECT_EQ(holeCycles, static_cast<double>(clock.skippedLate()));
    EXPECT_EQ(clock.delivered(), ticks.size());

    const double lateCycles = std::chrono::duration<double>(c.late) / period;
    const double boundCycles = std::chrono::duration<double>(sim::limits::maxClockCatchUp) / period;
    if (c.late < sim::limits::maxClockCatchUp) {
        EXPECT_EQ(clock.skippedLate(), 0u) << "nothing within the bound is lost";
    } else {
        // Held longer than the bound: at least the part beyond it is lost, and never what was
        // due within the bound of the wake-up.
        EXPECT_GE(static_cast<double>(clock.skippedLate()), lateCycles - boundCycles - 2);
        EXPECT_GE(static_cast<double>(clock.caughtUp()), boundCycles - 2);
    }
    // What the clock owed after the wake-up came late.
    EXPECT_GE(static_cast<double>(clock.caughtUp()), std::min(lateCycles, boundCycles) - 2);
}

INSTANTIATE_TEST_SUITE_P(Wakeups, PacedClockLateTest,
                         testing::Values(LateCase{"within_the_bound", 200ms},
                                         LateCase{"beyond_the_bound", 900ms}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PacedClockSleepTest, DeliversNothingWhileTheMacSleepsAndPassesOverTheSleepOnWake) {
    EventLoop loop;
    sim::PowerState power;
    std::vector<PacedClock::Tick> ticks;
    PacedClock clock(
        loop, [&](const PacedClock::Tick& tick) { ticks.push_back(tick); }, &power);
    clock.start(sampleRate, frames);
    while (ticks.size() < 3) {
        loop.runOnce(100ms);
    }
    ASSERT_TRUE(power.sleep(200ms));
    EXPECT_FALSE(power.sleep(10ms)) << "the Mac sleeps already";
    const sim::PowerState::Span sleep = *power.lastSleep();
    const std::size_t before = ticks.size();
    while (EventLoop::Clock::now() < sleep.end) {
        loop.runOnce(20ms);
    }
    EXPECT_EQ(ticks.size(), before);
    while (ticks.size() < before + 3) {
        loop.runOnce(100ms);
    }

    const PacedClock::Tick& last = ticks[before - 1];
    const PacedClock::Tick& first = ticks[before];
    EXPECT_GE(first.capturedAt, sleep.end) << "the first cycle after the wake begins after it";
    EXPECT_LT(std::chrono::duration<double>(first.capturedAt - sleep.end).count(),
              period.count() + 1e-6);
    const double holeCycles = (first.sampleTime - last.sampleTime) / frames - 1;
    EXPECT_EQ(holeCycles, static_cast<double>(clock.slept()));
    EXPECT_NEAR(
        std::chrono::duration<double>(first.capturedAt - last.capturedAt).count() / period.count(),
        holeCycles + 1, 1e-3)
        << "the stamps jump with the sample time";
    EXPECT_GE(holeCycles * period.count(), 0.2 - 2 * period.count());
    EXPECT_EQ(clock.caughtUp(), 0U) << "nothing owed across a sleep";
    EXPECT_EQ(clock.skippedLate(), 0U);
}

}  // namespace

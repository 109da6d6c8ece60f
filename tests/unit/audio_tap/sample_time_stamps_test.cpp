// Cycles without a valid host time, placed by their sample time: deliveries that come late do
// not move the stamps, cycles lost at the source leave a hole of exactly their length, and a
// sample clock that starts again, parts from the host clock or stops for a sleep is anchored
// afresh without a stamp ever going backwards.
#include "audio-tap/tap/sample_time_stamps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovrin::audiotap {
namespace {

constexpr std::uint32_t frames = 512;
constexpr double rate = 48'000;
constexpr double cycleMs = frames * 1000.0 / rate;

struct Cycle {
    double arrivalMs;
    double sampleTime;
};

struct Scenario {
    const char* name;
    // Cycle i as it reaches the tool.
    std::function<Cycle(int i)> cycle;
    // The hole (positive) or overlap (negative) expected before cycle i, in milliseconds.
    std::function<double(int i)> hole;
};

class SampleTimeStampsTest : public testing::TestWithParam<Scenario> {};

TEST_P(SampleTimeStampsTest, PlacesEachCycleWhereItsSamplesWere) {
    const auto& s = GetParam();
    SampleTimeStamps stamps;
    double lastEnd = 0;
    for (int i = 0; i < 400; ++i) {
        const Cycle c = s.cycle(i);
        const double placed = stamps.place(c.arrivalMs, c.sampleTime, frames, rate);
        EXPECT_LE(placed + cycleMs, c.arrivalMs + 1e-9) << "cycle " << i << " placed too late";
        if (i > 0) {
            EXPECT_NEAR(placed - lastEnd, s.hole(i), 1e-6) << "cycle " << i;
        }
        lastEnd = placed + cycleMs;
    }
}

// Cycle i of a steady device arrives at the end of its audio.
double onTime(int i) {
    return 1'000 + (i + 1) * cycleMs;
}

const Scenario scenarios[] = {
    {"Steady",
     [](int i) {
         return Cycle{onTime(i), i * 512.0};
     },
     [](int) { return 0.0; }},
    {"LateDeliveriesLeaveNoHole",
     // Every seventh cycle comes 30 ms late and every thirteenth 180 ms late: the queue ran
     // late, the audio did not.
     [](int i) {
         const double late = i % 13 == 5 ? 180 : i % 7 == 3 ? 30 : 0;
         return Cycle{onTime(i) + late, i * 512.0};
     },
     [](int) { return 0.0; }},
    {"LostCyclesLeaveTheirLength",
     // Ten cycles lost at the source from cycle 100 on: the sample time goes on counting them.
     [](int i) {
         const int n = i >= 100 ? i + 10 : i;
         return Cycle{onTime(n), n * 512.0};
     },
     [](int i) { return i == 100 ? 10 * cycleMs : 0.0; }},
    {"ASampleClockStoppedBySleepJumpsToTheArrival",
     // Two seconds of sleep stop the sample clock but not the host clock.
     [](int i) {
         return Cycle{onTime(i) + (i >= 200 ? 2'000 : 0), i * 512.0};
     },
     [](int i) { return i == 200 ? 2'000.0 : 0.0; }},
    {"ASampleTimeThatStartsAgainGoesOnFromTheArrival",
     // The device's sample time starts again from zero at cycle 150; the host clock did not.
     [](int i) {
         return Cycle{onTime(i), (i >= 150 ? i - 150 : i) * 512.0};
     },
     [](int) { return 0.0; }},
};

INSTANTIATE_TEST_SUITE_P(Cycles, SampleTimeStampsTest, testing::ValuesIn(scenarios),
                         [](const auto& test) { return std::string(test.param.name); });

// Placed times ahead of what the arrivals allow: a first cycle that came 100 ms late, or a
// device clock 1 % fast against the host clock. The stamps are pulled back by overlaps of at
// most half a cycle, so they go forwards all the same, and the lead is gone within a second.
TEST(SampleTimeStampsLead, IsPulledBackWithoutGoingBackwards) {
    const struct {
        const char* name;
        std::function<double(int i)> arrival;
    } cases[] = {
        {"first cycle late", [](int i) { return onTime(i) + (i == 0 ? 100 : 0); }},
        {"device clock fast", [](int i) { return 1'000 + (i + 1) * cycleMs * 0.99; }},
    };
    for (const auto& c : cases) {
        SampleTimeStamps stamps;
        double lastStart = -1;
        for (int i = 0; i < 5'000; ++i) {
            const double arrival = c.arrival(i);
            const double placed = stamps.place(arrival, i * 512.0, frames, rate);
            if (i > 0) {
                EXPECT_GE(placed - lastStart, cycleMs / 2 - 1e-9) << c.name << ", cycle " << i;
            }
            if (i >= 100) {
                EXPECT_LE(placed + cycleMs, arrival + 1e-9) << c.name << ", cycle " << i;
            }
            lastStart = placed;
        }
    }
}

}  // namespace
}  // namespace tovrin::audiotap

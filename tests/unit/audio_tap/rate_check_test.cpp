// The rate check on a clock the test controls: cycles of a device stamped exactly, or with the
// jitter and holes a real one shows, against the rate the converter assumes. A mismatch of 2 %
// is seen within a few cycles; one cycle stamped late or early, or stamps that jitter by tens of
// microseconds, are not; a hole or an invalid stamp starts again.
#include "audio-tap/tap/rate_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin::audiotap {
namespace {

struct Scenario {
    const char* name;
    double trueRate;
    double assumedRate;
    std::uint32_t frames;
    // Nanoseconds added to the exact stamp of cycle `i` (jitter), or none to leave the stamp
    // out (not valid).
    std::function<std::optional<std::int64_t>(int i)> offset;
    // The cycle from which the sample time jumps ahead, -1 for none.
    int holeAt;
    // What the check must say: the rate it finds, or none when it must never see a change.
    std::optional<double> found;
    // The cycle by which it must have found it.
    int foundBy;
};

class RateCheckTest : public testing::TestWithParam<Scenario> {};

TEST_P(RateCheckTest, SeesATrueChangeAndNothingElse) {
    const auto& s = GetParam();
    RateCheck check;
    const double period = s.frames / s.trueRate * 1e9;
    std::optional<double> found;
    int foundAt = -1;
    double sampleTime = 0;
    for (int i = 0; i < 200 && !found; ++i) {
        if (i == s.holeAt) {
            sampleTime += 10 * s.frames;  // ten cycles lost at the source
        }
        const auto offset = s.offset(i);
        const double exact = 1e12 + period * (sampleTime / s.frames);
        const auto stamp = offset ? std::optional<std::uint64_t>(
                                        static_cast<std::uint64_t>(std::llround(exact) + *offset))
                                  : std::nullopt;
        const auto result = check.add(stamp, sampleTime, s.frames, s.assumedRate);
        if (result.verdict == RateCheck::Verdict::changed) {
            found = result.rate;
            foundAt = i;
        }
        sampleTime += s.frames;
    }
    if (!s.found) {
        EXPECT_FALSE(found.has_value()) << "found " << *found << " at cycle " << foundAt;
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(*found, *s.found, *s.found * 1e-4);
    EXPECT_LE(foundAt, s.foundBy);
}

const auto exact = [](int) { return std::optional<std::int64_t>(0); };

INSTANTIATE_TEST_SUITE_P(
    Devices, RateCheckTest,
    testing::Values(
        Scenario{"steady_device", 48000, 48000, 512, exact, -1, std::nullopt, 0},
        Scenario{"call_profile_labelled_music", 24000, 48000, 512, exact, -1, 24000, 3},
        Scenario{"eight_kilohertz_call_profile", 8000, 48000, 512, exact, -1, 8000, 3},
        Scenario{"music_profile_after_a_call", 48000, 16000, 512, exact, -1, 48000, 3},
        // Not a rate any device runs at: the measure itself is taken.
        Scenario{"two_percent_fast", 48960, 48000, 512, exact, -1, 48960, 3},
        Scenario{"two_percent_slow", 47040, 48000, 512, exact, -1, 47040, 3},
        Scenario{"within_the_tolerance", 48200, 48000, 512, exact, -1, std::nullopt, 0},
        // Small cycles are gathered into steps of 5 ms.
        Scenario{"small_cycles", 24000, 48000, 16, exact, -1, 24000, 40},
        Scenario{"one_cycle_stamped_a_period_late", 48000, 48000, 512,
                 [](int i) { return std::optional<std::int64_t>(i == 20 ? 10'666'667 : 0); }, -1,
                 std::nullopt, 0},
        Scenario{"one_cycle_stamped_half_a_period_early", 48000, 48000, 512,
                 [](int i) { return std::optional<std::int64_t>(i == 20 ? -5'333'333 : 0); }, -1,
                 std::nullopt, 0},
        Scenario{"stamps_jitter_by_forty_microseconds", 48000, 48000, 512,
                 [](int i) { return std::optional<std::int64_t>(i % 2 == 0 ? 40'000 : -40'000); },
                 -1, std::nullopt, 0},
        Scenario{"ten_cycles_lost_at_the_source", 48000, 48000, 512, exact, 30, std::nullopt, 0},
        Scenario{"no_valid_host_time", 24000, 48000, 512,
                 [](int) { return std::optional<std::int64_t>(); }, -1, std::nullopt, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RateCheck, SaysUnknownForAHoleAndForAStampWithoutHostTime) {
    RateCheck check;
    const double period = 512 / 48000.0 * 1e9;
    auto stamp = [&](double cycle) { return static_cast<std::uint64_t>(1e12 + cycle * period); };
    EXPECT_EQ(check.add(stamp(0), 0, 512, 48000).verdict, RateCheck::Verdict::undecided);
    EXPECT_EQ(check.add(stamp(1), 512, 512, 48000).verdict, RateCheck::Verdict::steady);
    EXPECT_EQ(check.add(stamp(5), 5 * 512, 512, 48000).verdict, RateCheck::Verdict::unknown);
    EXPECT_EQ(check.add(std::nullopt, 6 * 512, 512, 48000).verdict, RateCheck::Verdict::unknown);
    EXPECT_EQ(check.add(stamp(7), 7 * 512, 512, 48000).verdict, RateCheck::Verdict::undecided);
    EXPECT_EQ(check.add(stamp(8), 8 * 512, 512, 48000).verdict, RateCheck::Verdict::steady);
}

TEST(RateCheck, NamesTheDeviceRateNearestAMeasure) {
    const struct {
        double measured;
        double named;
    } cases[] = {{23990, 24000}, {44150, 44100}, {8050, 8000}, {48960, 48960}, {30000, 30000}};
    for (const auto& c : cases) {
        EXPECT_EQ(nearestDeviceRate(c.measured), c.named) << c.measured;
    }
}

}  // namespace
}  // namespace tovrin::audiotap

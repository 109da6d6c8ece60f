// The daemon's audio budget: a start that would pass one client's share or the budget of all
// clients is refused with the budget named, and a share that ends, however it ends, gives its
// work back.
#include "daemon/audio_load.h"
#include "daemon/event_loop.h"
#include "daemon/limits.h"
#include "daemon/paced_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace limits = sim::limits;
using sim::AudioLoad;

TEST(AudioLoad, WeighsAMixByItsRateChannelsBuffersAndSoundingProcesses) {
    const auto stereo = AudioLoad::workOf(48000, 512, 2, 2);
    EXPECT_GT(AudioLoad::workOf(48000, 512, 8, 2), stereo);
    EXPECT_GT(AudioLoad::workOf(48000, 512, 2, 16), stereo);
    EXPECT_GT(AudioLoad::workOf(48000, 16, 2, 2), stereo);
    EXPECT_GT(AudioLoad::workOf(192000, 512, 2, 2), stereo);
    EXPECT_EQ(AudioLoad::workOf(0, 512, 2, 2), 0u);
    EXPECT_EQ(AudioLoad::workOf(48000, 0, 2, 2), 0u);
    // A second consumer of the same buffers costs less than the first.
    EXPECT_LT(AudioLoad::copyWorkOf(48000, 16, 2), AudioLoad::workOf(48000, 16, 2, 0));
    // A tool's stream or IO at 48 kHz fits many times over in one client's share, even with
    // every process the world allows sounding; so do two IO procs on one device at the
    // shortest cycle a world allows.
    EXPECT_LT(AudioLoad::workOf(48000, 512, 2, limits::maxSoundingProcesses) * 4,
              limits::maxMixWorkPerSecondPerClient);
    EXPECT_LT(AudioLoad::workOf(48000, 16, 2, 2) + AudioLoad::copyWorkOf(48000, 16, 2),
              limits::maxMixWorkPerSecondPerClient);
}

TEST(AudioLoad, RefusesPastEachBudgetAndNamesIt) {
    struct Case {
        const char* name;
        std::uint64_t workEach;
        std::size_t clients;
        std::size_t startsEach;
        const char* refusal;  // of the last start
    };
    const std::uint64_t quarter = limits::maxMixWorkPerSecondPerClient / 4;
    const std::vector<Case> cases = {
        {"within every budget", quarter, 3, 3, ""},
        {"past one client's share", quarter, 1, 5, "of one client"},
        {"past all clients' budget", limits::maxMixWorkPerSecondPerClient, 5, 1,
         "of all clients together"},
        {"past the running count", 1, limits::maxRunningAudioTotal / 4 + 1, 4,
         "IO procs and streams, the limit of all clients together"},
    };
    for (const auto& c : cases) {
        AudioLoad load;
        std::vector<AudioLoad::Share> shares;
        std::string last;
        for (std::uint64_t client = 1; client <= c.clients; ++client) {
            for (std::size_t i = 0; i < c.startsEach; ++i) {
                last = load.refusal(client, c.workEach);
                if (last.empty()) {
                    shares.push_back(load.take(client, c.workEach));
                }
            }
        }
        if (*c.refusal == '\0') {
            EXPECT_EQ(last, "") << c.name;
            EXPECT_EQ(shares.size(), c.clients * c.startsEach) << c.name;
        } else {
            EXPECT_NE(last.find(c.refusal), std::string::npos) << c.name << ": " << last;
        }
        EXPECT_LE(load.totalWork(), limits::maxMixWorkPerSecondTotal) << c.name;
        EXPECT_LE(load.running(), limits::maxRunningAudioTotal) << c.name;
    }
}

TEST(AudioLoad, GivesWorkBackWhenAShareEndsHoweverItEnds) {
    AudioLoad load;
    const std::uint64_t share = limits::maxMixWorkPerSecondPerClient;
    {
        AudioLoad::Share destroyed = load.take(1, share);
        EXPECT_NE(load.refusal(1, 1), "");
    }
    EXPECT_EQ(load.refusal(1, share), "") << "a destroyed share";

    AudioLoad::Share moved = load.take(1, share);
    AudioLoad::Share into = std::move(moved);
    EXPECT_FALSE(moved.held());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(load.running(), 1u);
    into = AudioLoad::Share();
    EXPECT_EQ(load.running(), 0u) << "a share assigned over";

    // A clock that holds a share gives it back when it stops.
    sim::EventLoop loop;
    sim::PacedClock clock(loop, [](const sim::PacedClock::Tick&) {});
    clock.start(48000, 512);
    clock.hold(load.take(2, share));
    EXPECT_NE(load.refusal(2, 1), "");
    clock.stop();
    EXPECT_EQ(load.refusal(2, share), "") << "a stopped clock";
    EXPECT_EQ(load.totalWork(), 0u);
}

}  // namespace

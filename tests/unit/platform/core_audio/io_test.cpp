// IO cycles of an aggregate device that holds a tap: the tapped mix, time stamps in the host
// clock, the queue they run on, stopping, and what happens to cycles that find the queue busy.
#include "support/tap_rig.h"
#include "wire/limits.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace core_audio_test {
namespace {

using nlohmann::json;

struct CycleRecord {
    std::uint32_t buffers = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
    std::uint32_t flags = 0;
    double sampleTime = 0;
    std::uint64_t inputHostTime = 0;
    std::uint64_t nowHostTime = 0;
    std::uint64_t startedHostTime = 0;
    double rmsLeft = 0;
    double maxChannelDifference = 0;
    bool onQueue = false;
};

// Records every cycle; `work` may hold the queue to play a slow client. Declared before the rig
// whose proc runs its block, so that the rig stops the proc first and the probe then waits out
// a cycle still running.
class IoProbe {
  public:
    IoProbe() = default;
    IoProbe(const IoProbe&) = delete;
    IoProbe& operator=(const IoProbe&) = delete;
    ~IoProbe() {
        dispatch::sync(queue, [] {});
    }

    dispatch::QueuePtr queue = dispatch::makeSerialQueue("test.io", dispatch::Qos::userInteractive);
    std::chrono::milliseconds work{0};

    AudioDeviceIOBlock block() {
        return [this](const AudioTimeStamp* now, const AudioBufferList* input,
                      const AudioTimeStamp* inputTime, AudioBufferList*, const AudioTimeStamp*) {
            CycleRecord record;
            record.startedHostTime = darwin::machAbsoluteTime();
            record.onQueue = queue->isCurrent();
            record.buffers = input->mNumberBuffers;
            record.channels = input->mBuffers[0].mNumberChannels;
            record.bytes = input->mBuffers[0].mDataByteSize;
            record.flags = inputTime->mFlags;
            record.sampleTime = inputTime->mSampleTime;
            record.inputHostTime = inputTime->mHostTime;
            record.nowHostTime = now->mHostTime;
            const auto* samples = static_cast<const float*>(input->mBuffers[0].mData);
            const std::uint32_t frames = record.bytes / 4 / std::max(record.channels, 1u);
            double sum = 0;
            for (std::uint32_t f = 0; f < frames; ++f) {
                const float left = samples[f * record.channels];
                sum += double{left} * left;
                for (std::uint32_t c = 1; c < record.channels; ++c) {
                    record.maxChannelDifference =
                        std::max(record.maxChannelDifference,
                                 double{std::fabs(samples[f * record.channels + c] - left)});
                }
            }
            record.rmsLeft = frames == 0 ? 0 : std::sqrt(sum / frames);
            {
                std::lock_guard lock(mutex_);
                cycles_.push_back(record);
            }
            arrived_.notify_all();
            if (work.count() > 0) {
                std::this_thread::sleep_for(work);
            }
        };
    }

    // Waits until `total` cycles have run in all; false when they do not come in time.
    bool waitForCount(std::size_t total) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return cycles_.size() >= total; });
    }
    std::vector<CycleRecord> cycles() {
        std::lock_guard lock(mutex_);
        return cycles_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return cycles_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<CycleRecord> cycles_;
    std::condition_variable arrived_;
};

json tone(std::int32_t pid, double hz, double level, bool output = true) {
    return {{"pid", pid}, {"runningOutput", output}, {"sound", {{"tone", hz}, {"level", level}}}};
}

class IoTest : public SimulatorTest {
  protected:
    // Makes the rig and starts its IO proc.
    void start(TapRig& rig, IoProbe& probe, std::vector<AudioObjectID> excluded = {},
               bool mono = false) {
        ASSERT_EQ(rig.createTap(std::move(excluded), mono), 0);
        ASSERT_EQ(rig.createDevice(), 0);
        ASSERT_EQ(rig.createIoProc(probe.queue, probe.block()), 0);
        ASSERT_EQ(AudioDeviceStart(rig.device, rig.proc), 0);
    }

    // The number of cycles run once every cycle the server sent before now has been handled:
    // a request on this process's connection is answered after the cycles sent before it, and
    // the receiver hands each one to the queue (or drops it) before it reads the next message.
    static std::size_t settledCount(const TapRig& rig, IoProbe& probe) {
        std::uint32_t alive = 0;
        EXPECT_EQ(readProperty(rig.device, kAudioDevicePropertyDeviceIsAlive, alive), 0);
        dispatch::sync(probe.queue, [] {});
        return probe.count();
    }

    // The server's own view of the device: whether its IO clock runs.
    static bool serverClockRuns(AudioObjectID device) {
        const json live = ownRecord().at("live");
        for (const json& entry : live) {
            if (entry.at("id") == device) {
                return entry.at("detail").at("running").get<bool>();
            }
        }
        ADD_FAILURE() << "device " << device << " is not live: " << live.dump();
        return false;
    }
};

TEST_F(IoTest, CyclesArePacedAndStampedInTheHostClock) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    ASSERT_TRUE(probe.waitForCount(8));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    const auto cycles = probe.cycles();
    const double periodTicks = 512.0 / 48000.0 * 1e9;  // timebase 1/1
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const auto& c = cycles[i];
        EXPECT_TRUE(c.onQueue);
        EXPECT_EQ(c.buffers, 1u);
        EXPECT_EQ(c.channels, 2u);
        EXPECT_EQ(c.bytes, 512u * 2 * 4);
        EXPECT_EQ(c.flags & (kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid),
                  kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid);
        // The input was captured during the period that ended at "now", in the host clock the
        // block itself reads.
        EXPECT_NEAR(static_cast<double>(c.nowHostTime - c.inputHostTime), periodTicks, 2.0);
        EXPECT_LE(c.nowHostTime, c.startedHostTime);
        EXPECT_LT(c.startedHostTime - c.nowHostTime, 1'000'000'000u);
        if (i > 0) {
            // A daemon held up for more than a period skips the missed cycles: the sample
            // time jumps by whole cycles, and the host time with it.
            const double cyclesApart = (c.sampleTime - cycles[i - 1].sampleTime) / 512.0;
            EXPECT_EQ(cyclesApart, std::round(cyclesApart));
            EXPECT_GE(cyclesApart, 1.0);
            EXPECT_NEAR(static_cast<double>(c.inputHostTime - cycles[i - 1].inputHostTime),
                        cyclesApart * periodTicks, 2.0 * cyclesApart);
        }
    }
}

struct MixCase {
    const char* name;
    json processes;
    std::vector<std::int32_t> excludedPids;
    bool mono;
    std::uint32_t channels;
    double rms;  // of the first channel
};

class MixTest : public IoTest, public testing::WithParamInterface<MixCase> {};

TEST_P(MixTest, TheTapCarriesEveryOutputButTheExcluded) {
    const auto& c = GetParam();
    loadWorld({{"processes", c.processes}});
    std::vector<AudioObjectID> excluded;
    for (const auto pid : c.excludedPids) {
        excluded.push_back(processObjectOf(pid));
        ASSERT_NE(excluded.back(), 0u);
    }
    IoProbe probe;
    TapRig rig;
    start(rig, probe, excluded, c.mono);
    ASSERT_TRUE(probe.waitForCount(6));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    const auto cycles = probe.cycles();
    // The first cycle may start mid-phase; later ones are measured whole.
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].channels, c.channels);
        EXPECT_NEAR(cycles[i].rmsLeft, c.rms, 0.02) << "cycle " << i;
        EXPECT_EQ(cycles[i].maxChannelDifference, 0.0);
    }
}

const double toneRms = 0.25 / std::sqrt(2.0);
INSTANTIATE_TEST_SUITE_P(
    Mixes, MixTest,
    testing::Values(
        MixCase{"one_tone", json::array({tone(500, 440, 0.25)}), {}, false, 2, toneRms},
        MixCase{"mono", json::array({tone(500, 440, 0.25)}), {}, true, 1, toneRms},
        MixCase{
            "excluded_tone_is_silent", json::array({tone(500, 440, 0.25)}), {500}, false, 2, 0.0},
        MixCase{"only_the_excluded_one_goes",
                json::array({tone(500, 440, 0.25), tone(501, 1000, 0.25)}),
                {501},
                false,
                2,
                toneRms},
        MixCase{"two_tones_add_up",
                json::array({tone(500, 440, 0.25), tone(501, 1000, 0.25)}),
                {},
                false,
                2,
                0.25},
        MixCase{"a_process_not_running_output_is_not_heard",
                json::array({tone(500, 440, 0.25, false)}),
                {},
                false,
                2,
                0.0},
        MixCase{"noise",
                json::array({{{"pid", 502}, {"runningOutput", true}, {"sound", {{"noise", 0.5}}}}}),
                {},
                false,
                2,
                0.5 / std::sqrt(3.0)},
        MixCase{
            "silence",
            json::array({{{"pid", 503}, {"runningOutput", true}, {"sound", {{"silence", true}}}}}),
            {},
            false,
            2,
            0.0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(IoTest, WithoutThePermissionTheTapRecordsSilence) {
    loadWorld(
        {{"processes", {tone(500, 440, 0.25)}}, {"permissions", {{"systemAudio", "denied"}}}});
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    ASSERT_TRUE(probe.waitForCount(3));
    for (const auto& c : probe.cycles()) {
        EXPECT_EQ(c.rmsLeft, 0.0);
    }
}

TEST_F(IoTest, NoCycleStartsAfterStopReturns) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    ASSERT_TRUE(probe.waitForCount(2));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    dispatch::sync(probe.queue, [] {});  // a cycle that was already running has ended
    const auto stopped = probe.count();
    // Cycles the server sent before it saw the stop arrive after it returned; none may run.
    EXPECT_EQ(settledCount(rig, probe), stopped);
    ASSERT_EQ(AudioDeviceStart(rig.device, rig.proc), 0);
    EXPECT_TRUE(probe.waitForCount(stopped + 2)) << "the proc starts again";
}

// The number of cycles of the live IO proc that the client has reported dropped.
std::uint64_t reportedDrops(AudioObjectID device) {
    const json record = ownRecord();
    for (const json& entry : record.at("live")) {
        if (entry.at("kind") == "io-proc" && entry.at("detail").at("device") == device) {
            return entry.at("detail").at("droppedByClient").get<std::uint64_t>();
        }
    }
    return 0;
}

TEST_F(IoTest, ASlowBlockGetsEveryCycleUpToTheBoundInOrderAndDropsAreCounted) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    IoProbe probe;
    TapRig rig;
    probe.work = std::chrono::milliseconds(20);  // about two periods per cycle
    start(rig, probe);
    // The backlog grows by about one cycle per block until it holds the bound; only then are
    // cycles dropped and reported.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reportedDrops(rig.device) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(reportedDrops(rig.device), 0u) << "the backlog never reached its bound";
    doAction("stall-io");
    const auto ranAtStall = probe.count();
    const auto ran = settledCount(rig, probe);
    // What was queued at the stall runs now: the bound's worth of cycles, never more.
    const double period = 512.0 / 48000.0;
    const double boundCycles =
        std::chrono::duration<double>(wire::limits::maxQueuedClientAudio).count() / period;
    EXPECT_GE(static_cast<double>(ran - ranAtStall), 0.6 * boundCycles);
    EXPECT_LE(static_cast<double>(ran - ranAtStall), boundCycles + 2);
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    doAction("resume-io");
    const auto cycles = probe.cycles();
    rig.tearDown();  // destroying the proc hands the final count to the daemon
    const json destroyed = ownRecord().at("destroyed");
    const auto& last = *std::find_if(destroyed.rbegin(), destroyed.rend(),
                                     [](const json& e) { return e.at("kind") == "io-proc"; });
    const auto sent = last.at("detail").at("cyclesSent").get<std::uint64_t>();
    const auto dropped = last.at("detail").at("droppedByClient").get<std::uint64_t>();
    EXPECT_EQ(dropped + ran, sent) << "every cycle sent either ran or was counted as dropped";
    // In order, each a different cycle of those sent: with the count above, the cycles missing
    // from the sample times (holes, and any dropped after the last one that ran) are exactly
    // the ones counted as dropped.
    ASSERT_FALSE(cycles.empty());
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const double index = cycles[i].sampleTime / 512.0;
        ASSERT_EQ(index, std::round(index)) << "cycle " << i;
        ASSERT_LT(index, static_cast<double>(sent)) << "cycle " << i;
        if (i > 0) {
            ASSERT_GT(cycles[i].sampleTime, cycles[i - 1].sampleTime)
                << "cycle " << i << " out of order";
        }
    }
}

TEST_F(IoTest, TheWorldCanClearTheHostTimeValidFlag) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    doAction("clear-host-time-valid");
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    ASSERT_TRUE(probe.waitForCount(2));
    for (const auto& c : probe.cycles()) {
        EXPECT_EQ(c.flags & kAudioTimeStampHostTimeValid, 0u);
        EXPECT_NE(c.flags & kAudioTimeStampSampleTimeValid, 0u);
    }
}

// An IO that ends, and what brings it back (or does not).
struct EndCase {
    const char* name;
    const char* action;  // applied to the rig's device only
    // After the IO has ended: checks what the case says of the device's future.
    std::function<void(TapRig&, IoProbe&, std::size_t ended)> afterwards;
};

class IoEndTest : public IoTest, public testing::WithParamInterface<EndCase> {};

TEST_P(IoEndTest, NoCycleRunsOnceTheServerEndsTheIo) {
    const auto& c = GetParam();
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    // A second device that the action leaves alone: the server paces both on one loop, so once
    // the witness has had a few more cycles, the first device would have had some of its own.
    IoProbe witness;
    TapRig witnessRig;
    start(witnessRig, witness);
    ASSERT_TRUE(probe.waitForCount(2));

    doAction(c.action, {{"device", rig.device}});
    EXPECT_FALSE(serverClockRuns(rig.device));
    const auto ended = settledCount(rig, probe);
    ASSERT_TRUE(witness.waitForCount(settledCount(witnessRig, witness) + 5));
    EXPECT_EQ(settledCount(rig, probe), ended);
    c.afterwards(rig, probe, ended);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, IoEndTest,
    testing::Values(EndCase{"stalled_io_resumes", "stall-io",
                            [](TapRig& rig, IoProbe& probe, std::size_t ended) {
                                doAction("resume-io", {{"device", rig.device}});
                                EXPECT_TRUE(probe.waitForCount(ended + 3));
                            }},
                    EndCase{"a_killed_device_cannot_start_again", "kill-aggregate",
                            [](TapRig& rig, IoProbe&, std::size_t) {
                                EXPECT_EQ(AudioDeviceStart(rig.device, rig.proc),
                                          kAudioHardwareBadDeviceError);
                            }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(IoTest, ARateChangeChangesThePace) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    IoProbe probe;
    TapRig rig;
    start(rig, probe);
    ASSERT_TRUE(probe.waitForCount(2));
    doAction("set-sample-rate", {{"sampleRate", 24000}});
    // Every cycle from here on was sent after the change. The first of them keeps the time it
    // was due at; the pace between the next ones is the new rate's.
    const auto changed = settledCount(rig, probe);
    ASSERT_TRUE(probe.waitForCount(changed + 3));
    const auto cycles = probe.cycles();
    const auto& previous = cycles[changed + 1];
    const auto& next = cycles[changed + 2];
    const double cyclesApart = (next.sampleTime - previous.sampleTime) / 512.0;
    EXPECT_EQ(cyclesApart, std::round(cyclesApart));
    EXPECT_NEAR(static_cast<double>(next.inputHostTime - previous.inputHostTime),
                cyclesApart * 512.0 / 24000.0 * 1e9, 2.0 * cyclesApart);
}

}  // namespace
}  // namespace core_audio_test

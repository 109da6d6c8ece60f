// IO cycles of an aggregate device that holds a tap: the tapped mix, time stamps in the host
// clock, the queue they run on, stopping, and what happens to cycles that find the queue busy.
#include "tap_rig.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace ca_test {
namespace {

using nlohmann::json;

// One IO cycle as seen from inside the block. The values are copied out because the buffers and
// time stamps belong to the call, while the tests look at them later on another thread.
struct CycleRecord {
    std::uint32_t buffers = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
    std::uint32_t flags = 0;
    double sampleTime = 0;
    std::uint64_t inputHostTime = 0;
    std::uint64_t nowHostTime = 0;
    // Read from the host clock by the block itself; its distance from nowHostTime is the delay of
    // the delivery.
    std::uint64_t startedHostTime = 0;
    double rmsLeft = 0;
    // Largest gap between the first channel and another one within a frame. It is 0 when all
    // channels carry the same signal, and also for mono.
    double maxChannelDifference = 0;
    bool onQueue = false;
};

// Records every cycle; `work` may hold the queue to play a slow client.
class IoProbe {
  public:
    dispatch::QueuePtr queue = dispatch::makeSerialQueue("test.io", dispatch::Qos::userInteractive);
    // Set this before the proc starts, since the block reads it on the queue without the lock.
    std::chrono::milliseconds work{0};

    // The block measures its input, stores the record and only then signals, so a thread woken by
    // the signal finds the record in the list. The sleep comes last and outside the lock: it keeps
    // the queue busy without delaying the record or blocking count() and cycles().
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
            // A sample is a 4-byte float, so 4096 bytes in 2 channels are 512 frames. Counting at
            // least one channel avoids a division by zero.
            const std::uint32_t frames = record.bytes / 4 / std::max(record.channels, 1u);
            double sum = 0;
            for (std::uint32_t f = 0; f < frames; ++f) {
                // The channels are interleaved: frame f begins at f * channels, and its other
                // channels follow directly.
                const float left = samples[f * record.channels];
                sum += double{left} * left;
                for (std::uint32_t c = 1; c < record.channels; ++c) {
                    record.maxChannelDifference =
                        std::max(record.maxChannelDifference,
                                 double{std::fabs(samples[f * record.channels + c] - left)});
                }
            }
            // A cycle without frames counts as silent; 0 / 0 would give NaN, which fails each
            // comparison.
            record.rmsLeft = frames == 0 ? 0 : std::sqrt(sum / frames);
            {
                std::lock_guard lock(mutex_);
                cycles_.push_back(record);
            }
            arrived_->signal();
            if (work.count() > 0) {
                std::this_thread::sleep_for(work);
            }
        };
    }

    // Waits for `count` more cycles; false when they do not come.
    bool waitFor(int count) {
        // Each wait uses up one signal. Cycles that arrived earlier and were not waited for
        // therefore count towards the number asked for, and the time limit applies to each cycle,
        // not to the total.
        for (int i = 0; i < count; ++i) {
            if (!arrived_->wait(patience())) {
                return false;
            }
        }
        return true;
    }
    // Returns a copy, so the caller can walk through it while the block keeps appending.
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
    dispatch::SemaphorePtr arrived_ = dispatch::makeSemaphore(0);
};

// One process entry for the world. With `output` false the process has a sound but does not run
// output, so the tap must not carry it.
json tone(std::int32_t pid, double hz, double level, bool output = true) {
    return {{"pid", pid}, {"runningOutput", output}, {"sound", {{"tone", hz}, {"level", level}}}};
}

class IoTest : public SimulatorTest {
  protected:
    // Makes the rig and starts its IO proc.
    void start(TapRig& rig, IoProbe& probe, std::vector<AudioObjectID> excluded = {},
               bool mono = false) {
        // The device holds the tap and the proc belongs to the device, so each step needs the one
        // before it. A failed ASSERT leaves only this function, and the calling test goes on: the
        // first failure reported is the one to look at.
        ASSERT_EQ(rig.createTap(std::move(excluded), mono), 0);
        ASSERT_EQ(rig.createDevice(), 0);
        ASSERT_EQ(rig.createIoProc(probe.queue, probe.block()), 0);
        ASSERT_EQ(AudioDeviceStart(rig.device, rig.proc), 0);
    }
};

TEST_F(IoTest, CyclesArePacedAndStampedInTheHostClock) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(8));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    const auto cycles = probe.cycles();
    // 512 frames at 48 kHz last about 10.67 ms, or 10'666'667 ticks. Stamps are whole ticks, hence
    // the tolerance of 2 in the comparisons below.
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
        // If the block had started before its own time stamp, the unsigned difference on the next
        // line would wrap to a huge number. The limit of one second leaves room for a loaded
        // machine.
        EXPECT_LE(c.nowHostTime, c.startedHostTime);
        EXPECT_LT(c.startedHostTime - c.nowHostTime, 1'000'000'000u);
        if (i > 0) {
            // A daemon held up for more than a period skips the missed cycles: the sample
            // time jumps by whole cycles, and the host time with it.
            const double cyclesApart = (c.sampleTime - cycles[i - 1].sampleTime) / 512.0;
            // After one missed cycle the sample time has moved by 1024, so cyclesApart is 2 and
            // the host time must have moved by about 21.33 ms. A value below 1 would mean a cycle
            // that was repeated or out of order.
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
    // Pids rather than object ids, because the ids can be looked up only after the test has loaded
    // its world.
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
    TapRig rig;
    IoProbe probe;
    start(rig, probe, excluded, c.mono);
    ASSERT_TRUE(probe.waitFor(6));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    const auto cycles = probe.cycles();
    // The first cycle may start mid-phase; later ones are measured whole.
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].channels, c.channels);
        // A cycle holds no whole number of periods, about 4.7 at 440 Hz, so its RMS varies a
        // little with the phase. The tolerance covers that.
        EXPECT_NEAR(cycles[i].rmsLeft, c.rms, 0.02) << "cycle " << i;
        EXPECT_EQ(cycles[i].maxChannelDifference, 0.0);
    }
}

// The RMS of a sine is its peak divided by the square root of two, here about 0.177.
const double toneRms = 0.25 / std::sqrt(2.0);
// Tones of different frequencies add in power: twice 0.25² / 2 is 0.0625, whose root is 0.25. The
// noise row expects values spread evenly between -0.5 and 0.5, whose RMS is about 0.289. The case
// names become part of the test names, so they may hold only letters, digits and underscores and
// must differ.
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
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(3));
    // The denial shows in no status code: the calls in start() still return 0 and cycles still
    // arrive, but with zeros in them.
    for (const auto& c : probe.cycles()) {
        EXPECT_EQ(c.rmsLeft, 0.0);
    }
}

TEST_F(IoTest, NoCycleStartsAfterStopReturns) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(2));
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    dispatch::sync(probe.queue, [] {});  // a cycle that was already running has ended
    const auto stopped = probe.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // several periods
    // Flushes whatever was queued during the pause, so that a late cycle would be in the count.
    dispatch::sync(probe.queue, [] {});
    EXPECT_EQ(probe.count(), stopped);
    ASSERT_EQ(AudioDeviceStart(rig.device, rig.proc), 0);
    EXPECT_TRUE(probe.waitFor(2)) << "the proc starts again";
}

TEST_F(IoTest, CyclesThatFindTheQueueBusyAreDroppedAndCounted) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    probe.work = std::chrono::milliseconds(50);  // about five periods per cycle
    start(rig, probe);
    // About 56 periods pass in this time, while a block that takes 50 ms can run only about 12
    // times.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The server stops sending; cycles still on their way arrive while the proc runs.
    doAction("stall-io");
    const auto ranAtStall = probe.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This empty item queues behind the cycle that is running and the one that waits, so both are
    // counted once it returns.
    dispatch::sync(probe.queue, [] {});
    const auto ran = probe.count();
    // Queued without bound, the ~45 cycles that arrived while the block was busy would all run
    // now, one after another; dropped, at most the one running and the one waiting do.
    EXPECT_LE(ran - ranAtStall, 2u);
    // Stopping before the resume keeps further cycles from reaching the block, so `ran` remains
    // the final count.
    ASSERT_EQ(AudioDeviceStop(rig.device, rig.proc), 0);
    doAction("resume-io");
    rig.tearDown();  // destroying the proc hands the final count to the daemon
    const json destroyed = ownRecord().at("destroyed");
    // Searching from the back finds the latest IO proc entry, whatever other objects the teardown
    // recorded after it. `last` refers into `destroyed`, which therefore has to stay alive.
    const auto& last = *std::find_if(destroyed.rbegin(), destroyed.rend(),
                                     [](const json& e) { return e.at("kind") == "io-proc"; });
    const auto sent = last.at("detail").at("cyclesSent").get<std::uint64_t>();
    const auto dropped = last.at("detail").at("droppedByClient").get<std::uint64_t>();
    EXPECT_GT(dropped, ran) << "most cycles found the queue busy";
    EXPECT_EQ(dropped + ran, sent) << "every cycle sent either ran or was counted as dropped";
}

TEST_F(IoTest, TheWorldCanClearTheHostTimeValidFlag) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    // Done before the start, so that the first recorded cycle already lacks the flag. The sample
    // time must stay valid, as only the host time is withdrawn.
    doAction("clear-host-time-valid");
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(2));
    for (const auto& c : probe.cycles()) {
        EXPECT_EQ(c.flags & kAudioTimeStampHostTimeValid, 0u);
        EXPECT_NE(c.flags & kAudioTimeStampSampleTimeValid, 0u);
    }
}

TEST_F(IoTest, StalledIoResumes) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(2));
    doAction("stall-io");
    dispatch::sync(probe.queue, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a cycle in flight arrives
    const auto stalled = probe.count();
    // About nine cycles would fit into this pause if the device were still sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(probe.count(), stalled);
    doAction("resume-io");
    EXPECT_TRUE(probe.waitFor(3));
}

TEST_F(IoTest, AKilledDeviceEndsItsIo) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(2));
    doAction("kill-aggregate");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto killed = probe.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(probe.count(), killed);
    // Silence alone could also be a stall; the error on a new start shows that the device itself
    // is gone.
    EXPECT_EQ(AudioDeviceStart(rig.device, rig.proc), kAudioHardwareBadDeviceError);
}

TEST_F(IoTest, ARateChangeChangesThePace) {
    loadWorld({{"processes", {tone(500, 440, 0.25)}}});
    TapRig rig;
    IoProbe probe;
    start(rig, probe);
    ASSERT_TRUE(probe.waitFor(2));
    doAction("set-sample-rate", {{"sampleRate", 24000}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = probe.count();
    ASSERT_TRUE(probe.waitFor(static_cast<int>(before) + 3 - static_cast<int>(probe.count())));
    const auto cycles = probe.cycles();
    // Only the last two cycles are compared, because earlier ones may still have the old pace.
    const auto& last = cycles.back();
    const auto& previous = cycles[cycles.size() - 2];
    const double cyclesApart = (last.sampleTime - previous.sampleTime) / 512.0;
    EXPECT_EQ(cyclesApart, std::round(cyclesApart));
    // At 24 kHz, 512 frames last about 21.33 ms, twice the earlier period. A device that kept the
    // old pace would miss this by about 10.67 million ticks per cycle.
    EXPECT_NEAR(static_cast<double>(last.inputHostTime - previous.inputHostTime),
                cyclesApart * 512.0 / 24000.0 * 1e9, 2.0 * cyclesApart);
}

}  // namespace
}  // namespace ca_test

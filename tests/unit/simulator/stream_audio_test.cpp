// What a running stream delivers: the mix of the world's playing processes minus the excluded
// applications and, when asked, the caller's own process; 1024 frames per buffer stamped with
// the monotonic clock; and each sample format the world can force, from the next buffer on.
#include "platform/core_audio_types.h"
#include "screen_capture_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

namespace sim_test {
namespace {

using nlohmann::json;
using namespace coreaudio;

constexpr double includedHz = 440;
constexpr double excludedHz = 1000;
constexpr double ownHz = 2500;
constexpr double silentHz = 3300;  // a process that runs no output
constexpr double present = 0.1;    // the tones play at 0.25
constexpr double absent = 0.01;

struct HearingCase {
    const char* name;
    bool excludesCurrentProcessAudio;
    bool hearsOwnProcess;
};

class StreamHearingTest : public testing::TestWithParam<HearingCase> {};

TEST_P(StreamHearingTest, HearsThePlayingProcessesThatTheFilterLeavesIn) {
    const auto& c = GetParam();
    DaemonRig rig;
    rig.control(
        "world.merge",
        {{"patch",
          {{"processes",
            json::array({toneProcess(501, includedHz), toneProcess(502, excludedHz),
                         toneProcess(::getpid(), ownHz), toneProcess(503, silentHz, false)})}}}});
    auto tool = rig.connect("tool", "capture");
    auto settings = audioSettings();
    settings.excludedPids = {502};
    settings.excludesCurrentProcessAudio = c.excludesCurrentProcessAudio;
    startStream(*tool, settings);

    const auto samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 2);
    ASSERT_GE(samples.size(), 2u);
    // The second buffer: the first starts every tone at phase 0, which is as good, but a mixer
    // that loses phase between buffers would show here as a smeared tone.
    const auto signal = firstChannel(samples[1]);
    ASSERT_EQ(signal.size(), 1024u);
    EXPECT_GT(toneLevel(signal, includedHz, 48000), present);
    EXPECT_LT(toneLevel(signal, excludedHz, 48000), absent);
    EXPECT_LT(toneLevel(signal, silentHz, 48000), absent);
    if (c.hearsOwnProcess) {
        EXPECT_GT(toneLevel(signal, ownHz, 48000), present);
    } else {
        EXPECT_LT(toneLevel(signal, ownHz, 48000), absent);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, StreamHearingTest,
                         testing::Values(HearingCase{"own_process_left_out", true, false},
                                         HearingCase{"own_process_heard", false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StreamTiming, BuffersOf1024FramesStampedWithTheMonotonicClockOnePeriodApart) {
    DaemonRig rig;
    // The host clock's timebase scales host ticks, never the nanoseconds of a presentation time.
    rig.control("world.merge", {{"patch", {{"hostTimebase", {{"numer", 125}, {"denom", 3}}}}}});
    auto tool = rig.connect("tool", "capture");
    const auto before = std::chrono::steady_clock::now();
    startStream(*tool, audioSettings(96000, 2));
    const auto samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 4);
    const auto after = std::chrono::steady_clock::now();
    ASSERT_GE(samples.size(), 4u);

    const double periodNs = 1024 * 1e9 / 96000;
    std::int64_t previous = 0;
    int onePeriodApart = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto buffer =
            wire::screen_capture::sampleBufferFromJson(samples[i].header, samples[i].body.size());
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->target, streamTarget);
        EXPECT_EQ(buffer->numSamples, 1024);
        EXPECT_EQ(buffer->ptsTimescale, 1000000000);
        const auto nanos = [](auto when) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch())
                .count();
        };
        EXPECT_GE(buffer->ptsValue, nanos(before));
        EXPECT_LE(buffer->ptsValue, nanos(after));
        if (i > 0) {
            // A daemon that woke late skips whole buffers, never parts of one.
            const double periods = static_cast<double>(buffer->ptsValue - previous) / periodNs;
            EXPECT_GE(periods, 0.99);
            EXPECT_NEAR(periods, std::round(periods), 1e-6 * std::round(periods) + 1e-6);
            onePeriodApart += std::round(periods) == 1 ? 1 : 0;
        }
        previous = buffer->ptsValue;
    }
    EXPECT_GT(onePeriodApart, 0);
}

struct FormatCase {
    const char* fault;
    std::int64_t askedRate;
    std::int64_t askedChannels;
    double rate;
    std::uint32_t flags;
    std::uint32_t bits;
    std::uint32_t channelsPerFrame;
    std::int64_t numSamples;
    std::vector<wire::screen_capture::BufferShape> buffers;
};

constexpr std::uint32_t floatFlags =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;

class StreamFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(StreamFormatTest, DeliversTheLayoutTheWorldForces) {
    const auto& c = GetParam();
    DaemonRig rig;
    rig.control("world.merge", {{"patch",
                                 {{"processes", json::array({toneProcess(501, includedHz)})},
                                  {"faults", {{"streamSampleFormat", c.fault}}}}}});
    auto tool = rig.connect("tool", "capture");
    startStream(*tool, audioSettings(c.askedRate, c.askedChannels));
    const auto samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 1);
    ASSERT_FALSE(samples.empty());
    const auto& sample = samples.front();
    const auto buffer =
        wire::screen_capture::sampleBufferFromJson(sample.header, sample.body.size());
    ASSERT_TRUE(buffer.has_value());

    EXPECT_EQ(buffer->format.mSampleRate, c.rate);
    EXPECT_EQ(buffer->format.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(buffer->format.mFormatFlags, c.flags);
    EXPECT_EQ(buffer->format.mBitsPerChannel, c.bits);
    EXPECT_EQ(buffer->format.mChannelsPerFrame, c.channelsPerFrame);
    EXPECT_EQ(buffer->numSamples, c.numSamples);
    ASSERT_EQ(buffer->buffers.size(), c.buffers.size());
    std::size_t bodyBytes = 0;
    for (std::size_t i = 0; i < c.buffers.size(); ++i) {
        EXPECT_EQ(buffer->buffers[i].channels, c.buffers[i].channels) << "buffer " << i;
        EXPECT_EQ(buffer->buffers[i].byteSize, c.buffers[i].byteSize) << "buffer " << i;
        EXPECT_EQ(buffer->buffers[i].hasData, c.buffers[i].hasData) << "buffer " << i;
        bodyBytes += c.buffers[i].hasData ? c.buffers[i].byteSize : 0;
    }
    EXPECT_EQ(sample.body.size(), bodyBytes);

    // Whatever the layout, the bytes it holds carry the world's sound at the delivered rate.
    const auto signal = firstChannel(sample);
    if (signal.size() >= 256) {
        EXPECT_GT(toneLevel(signal, includedHz, c.rate), present);
    }
    if (c.buffers.size() == 2 && c.askedChannels == 1) {
        EXPECT_EQ(sample.body.substr(0, c.buffers[0].byteSize),
                  sample.body.substr(c.buffers[0].byteSize))
            << "planar stereo carries the one signal in both planes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFormatTest,
    testing::Values(
        FormatCase{"expected", 48000, 1, 48000, floatFlags, 32, 1, 1024, {{1, 4096, true}}},
        FormatCase{"expected",
                   44100,
                   2,
                   44100,
                   floatFlags,
                   32,
                   2,
                   1024,
                   {{1, 4096, true}, {1, 4096, true}}},
        FormatCase{"int16",
                   48000,
                   1,
                   48000,
                   kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                   16,
                   1,
                   1024,
                   {{1, 2048, true}}},
        FormatCase{"int16",
                   48000,
                   2,
                   48000,
                   kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                   16,
                   2,
                   1024,
                   {{2, 4096, true}}},
        FormatCase{"float48k", 24000, 1, 48000, floatFlags, 32, 1, 1024, {{1, 4096, true}}},
        FormatCase{
            "planar", 48000, 1, 48000, floatFlags, 32, 2, 1024, {{1, 4096, true}, {1, 4096, true}}},
        FormatCase{"nullData", 48000, 1, 48000, floatFlags, 32, 1, 1024, {{1, 0, false}}},
        FormatCase{"shortData", 48000, 1, 48000, floatFlags, 32, 1, 1024, {{1, 2048, true}}},
        FormatCase{"zeroSamples", 48000, 1, 48000, floatFlags, 32, 1, 0, {{1, 0, true}}}),
    [](const auto& testCase) {
        return std::string(testCase.param.fault) + "_" + std::to_string(testCase.param.askedRate) +
               "_" + std::to_string(testCase.param.askedChannels) + "ch";
    });

TEST(StreamFormatChange, TakesEffectOnARunningStreamFromTheNextBuffer) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    startStream(*tool, audioSettings(44100, 1));
    auto samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 1);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().header["format"]["sampleRate"], 44100.0);

    rig.control("world.merge", {{"patch", {{"faults", {{"streamSampleFormat", "float48k"}}}}}});
    samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 4);
    // Buffers already on their way keep the old format; every one made after does not.
    std::erase_if(samples, [](const auto& sample) {
        return sample.header["format"]["sampleRate"] != 48000.0;
    });
    ASSERT_GE(samples.size(), 3u);
    const auto first =
        wire::screen_capture::sampleBufferFromJson(samples[1].header, samples[1].body.size());
    const auto second =
        wire::screen_capture::sampleBufferFromJson(samples[2].header, samples[2].body.size());
    ASSERT_TRUE(first && second);
    const double periods =
        static_cast<double>(second->ptsValue - first->ptsValue) / (1024 * 1e9 / 48000);
    EXPECT_GE(periods, 0.99);
    EXPECT_NEAR(periods, std::round(periods), 1e-6 * std::round(periods) + 1e-6)
        << "a forced rate paces the buffers too";

    rig.control("world.merge", {{"patch", {{"faults", {{"streamSampleFormat", nullptr}}}}}});
    samples = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 2);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().header["format"]["sampleRate"], 44100.0);
}

TEST(StreamBackPressure, AClientThatStopsReadingLosesBuffersInsteadOfGrowingTheDaemon) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "stalled");
    // Four streams of eight channels at 192 kHz: about 24 MB a second that the client never
    // reads, past the bound of one client within the time the rig serves.
    for (int i = 0; i < 4; ++i) {
        startStream(*tool, audioSettings(192000, 8));
    }
    rig.serve(std::chrono::milliseconds(400));
    EXPECT_LT(rig.daemon().pendingOutputBytes(), std::size_t{1} << 20);
    const json record = rig.record(tool->id());
    EXPECT_TRUE(record["connected"].get<bool>());
    std::uint64_t dropped = 0;
    for (const auto& object : record["live"]) {
        dropped += object["detail"]["droppedInTransit"].get<std::uint64_t>();
    }
    EXPECT_GT(dropped, 0u);
}

}  // namespace
}  // namespace sim_test

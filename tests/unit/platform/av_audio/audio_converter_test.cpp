// The converter as the capture drives it: one input buffer per IO cycle and then "no data now",
// an output buffer a little larger than the rate-converted input, state carried from cycle to
// cycle. Each case measures what a fault would change: the output's length against the input's,
// and the output against the ideal tone it should hold (a wrong rate, a lost or repeated block,
// a wrong channel mix or a wrapped sample all move it far from that tone).
#include "audio_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace avaudio_test {
namespace {

using enum AVAudioConverterOutputStatus;
using enum AVAudioConverterInputStatus;

constexpr double targetRate = 16000.0;

TEST(AVAudioConverterInit, ConvertsAnyPcmInputToOneChannelOf16Bit) {
    auto unchecked = pcmDescription(Samples::int32, 48000, 1, true);
    unchecked.mBitsPerChannel = 24;
    struct Case {
        const char* name;
        AVAudioFormatPtr from;
        AVAudioFormatPtr to;
        bool accepted;
    };
    const Case cases[] = {
        {"48 kHz float stereo", pcmFormat(Samples::float32, 48000, 2, true), targetFormat(), true},
        {"44.1 kHz 16-bit apart", pcmFormat(Samples::int16, 44100, 2, false), targetFormat(), true},
        {"96 kHz 32-bit integer, 6 ch", pcmFormat(Samples::int32, 96000, 6, false), targetFormat(),
         true},
        {"the target itself", targetFormat(), targetFormat(), true},
        {"8 kHz up to 16 kHz", pcmFormat(Samples::float32, 8000, 1, true), targetFormat(), true},
        {"to 8 kHz", pcmFormat(Samples::float32, 48000, 2, true),
         pcmFormat(Samples::int16, 8000, 1, true), true},
        {"no input format", nullptr, targetFormat(), false},
        {"no output format", pcmFormat(Samples::float32, 48000, 2, true), nullptr, false},
        {"to stereo", pcmFormat(Samples::float32, 48000, 2, true),
         pcmFormat(Samples::int16, 16000, 2, true), false},
        {"to float", pcmFormat(Samples::float32, 48000, 2, true),
         pcmFormat(Samples::float32, 16000, 1, true), false},
        {"to 32-bit integer", pcmFormat(Samples::float32, 48000, 2, true),
         pcmFormat(Samples::int32, 16000, 1, true), false},
        {"from an unchecked 24-bit format", std::make_shared<const AVAudioFormat>(unchecked),
         targetFormat(), false},
        {"rates 300 times apart", pcmFormat(Samples::float32, 4'800'000, 1, true), targetFormat(),
         false},
        {"rates 320 times apart, upwards", pcmFormat(Samples::float32, 50, 1, true), targetFormat(),
         false},
        {"rates beyond any filter", pcmFormat(Samples::float32, 1e300, 1, true), targetFormat(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto converter = AVAudioConverter::initFromFormat(c.from, c.to);
        ASSERT_EQ(converter != nullptr, c.accepted);
        if (converter) {
            EXPECT_EQ(converter->inputFormat(), c.from);
            EXPECT_EQ(converter->outputFormat(), c.to);
        }
    }
}

struct StreamCase {
    const char* name;
    Samples samples;
    double rate;
    bool interleaved;
    std::vector<double> gains;  // the tone's gain in each channel
    double mixGain;             // the tone's gain after the mix down to one channel
    // How far the output may trail the input right after a cycle: the filter's own delay plus
    // one of libsoxr's processing blocks, which it fills before it computes anything (15.3 ms
    // at 48 kHz and 16.8 ms at 44.1 kHz with 512-frame cycles, measured).
    double maxDelayMs;
};

// Over 300 IO cycles of 512 frames: the output never runs ahead of the input, trails it by no
// more than the resampler's delay, holds exactly the converted length once the stream ends, and
// is the input's 1 kHz tone at 16 kHz, at the level of the channel average, sample by sample.
TEST(AVAudioConverterStream, FollowsTheInputCycleByCycle) {
    const StreamCase cases[] = {
        {"48 kHz float mono", Samples::float32, 48000, true, {1}, 1, 18},
        {"48 kHz 16-bit mono", Samples::int16, 48000, true, {1}, 1, 18},
        {"48 kHz float stereo", Samples::float32, 48000, true, {1, 1}, 1, 18},
        {"48 kHz 16-bit stereo apart", Samples::int16, 48000, false, {1, 1}, 1, 18},
        {"44.1 kHz float mono", Samples::float32, 44100, true, {1}, 1, 18},
        {"44.1 kHz 16-bit mono", Samples::int16, 44100, true, {1}, 1, 18},
        {"44.1 kHz 16-bit stereo", Samples::int16, 44100, true, {1, 1}, 1, 18},
        {"44.1 kHz float stereo apart", Samples::float32, 44100, false, {1, 1}, 1, 18},
        {"48 kHz float stereo, right only", Samples::float32, 48000, true, {0, 1}, 0.5, 18},
        {"44.1 kHz 16-bit stereo apart, right only", Samples::int16, 44100, false, {0, 1}, 0.5, 18},
        {"48 kHz 32-bit integer, 4 ch, one silent",
         Samples::int32,
         48000,
         true,
         {1, 1, 0, 1},
         0.75,
         18},
        {"16 kHz 16-bit mono, no rate change", Samples::int16, 16000, true, {1}, 1, 0},
        {"8 kHz float mono, up (64 ms cycles)", Samples::float32, 8000, true, {1}, 1, 55},
    };
    constexpr std::size_t cycles = 300;
    constexpr std::size_t cycleFrames = 512;
    constexpr double toneHz = 1000;
    constexpr double amplitude = 0.5;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format =
            pcmFormat(c.samples, c.rate, static_cast<std::uint32_t>(c.gains.size()), c.interleaved);
        const auto converter = AVAudioConverter::initFromFormat(format, targetFormat());
        ASSERT_NE(converter, nullptr);
        CaptureLoop loop(converter);
        const double ratio = targetRate / c.rate;
        const double maxDelayFrames = c.maxDelayMs * targetRate / 1000;
        std::size_t inputFrames = 0;
        for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
            const auto signal = sine(toneHz, amplitude, c.rate, inputFrames, cycleFrames);
            const auto status = loop.push(bufferOf(format, signal, c.gains));
            ASSERT_NE(status, AVAudioConverterOutputStatus_Error) << "cycle " << cycle;
            ASSERT_EQ(loop.lastError(), nullptr);
            inputFrames += cycleFrames;
            const double due = static_cast<double>(inputFrames) * ratio;
            const auto produced = static_cast<double>(loop.output().size());
            ASSERT_LE(produced, due + 1) << "cycle " << cycle;
            ASSERT_GE(produced, due - maxDelayFrames) << "cycle " << cycle;
        }
        EXPECT_EQ(loop.finish(), AVAudioConverterOutputStatus_EndOfStream);
        const auto& output = loop.output();
        EXPECT_NEAR(static_cast<double>(output.size()), static_cast<double>(inputFrames) * ratio,
                    1.0);

        // Sample by sample, away from the start and the end where the tone switches on and off.
        const double expected = amplitude * c.mixGain;
        const std::size_t settle = 320;  // 20 ms
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t n = settle; n + settle < output.size(); ++n) {
            const double ideal = expected * std::sin(2 * std::numbers::pi * toneHz *
                                                     static_cast<double>(n) / targetRate);
            const double error = std::abs(output[n] / 32768.0 - ideal);
            if (error > worst) {
                worst = error;
                worstAt = n;
            }
        }
        EXPECT_LT(worst, 1e-4) << "at output sample " << worstAt;
        const double level =
            toneAmplitude(std::span(output).subspan(settle, static_cast<std::size_t>(targetRate)),
                          toneHz, targetRate);
        EXPECT_NEAR(decibels(level / expected), 0.0, 0.01);
    }
}

// Short IO cycles make most conversions give nothing yet: that is "input ran dry" with an empty
// output, not an error, and the stream goes on from the resampler's state. Other cycles find
// the output already filled by a burst from libsoxr, and their input must still be taken. The
// output is the same, sample for sample, as that of the same signal in 512-frame cycles.
TEST(AVAudioConverterStream, EmptyConversionsCarryTheStreamOn) {
    const auto format = pcmFormat(Samples::float32, 48000, 1, true);
    const auto signal = sine(440, 0.5, 48000, 0, 48000);
    const auto run = [&](std::size_t cycleFrames, std::size_t* emptyConversions) {
        CaptureLoop loop(AVAudioConverter::initFromFormat(format, targetFormat()));
        for (std::size_t first = 0; first < signal.size(); first += cycleFrames) {
            const auto part =
                std::span(signal).subspan(first, std::min(cycleFrames, signal.size() - first));
            const std::vector<double> mono{1};
            const auto status = loop.push(bufferOf(format, part, mono));
            EXPECT_EQ(loop.lastError(), nullptr);
            if (loop.lastFrames() == 0) {
                EXPECT_EQ(status, AVAudioConverterOutputStatus_InputRanDry);
                ++*emptyConversions;
            } else {
                // A full output leaves the rest of libsoxr's block for the next cycle.
                EXPECT_TRUE(status == AVAudioConverterOutputStatus_InputRanDry ||
                            status == AVAudioConverterOutputStatus_HaveData);
            }
        }
        loop.finish();
        return loop.output();
    };
    std::size_t emptyShort = 0;
    std::size_t emptyLong = 0;
    const auto shortCycles = run(48, &emptyShort);
    const auto longCycles = run(512, &emptyLong);
    EXPECT_GT(emptyShort, 100U);
    EXPECT_EQ(shortCycles.size(), 16000U);
    EXPECT_EQ(shortCycles, longCycles);
}

std::vector<double> square(double hz, double level, double rate, std::size_t count) {
    std::vector<double> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = std::fmod(hz * static_cast<double>(i) / rate, 1.0);
        samples[i] = phase < 0.5 ? level : -level;
    }
    return samples;
}

// A full-scale square wave through the resampler overshoots full scale at every edge (Gibbs):
// those samples stay at the limit of their sign. A wrapped one would jump to the other sign, in
// the middle of a half-period where the square is flat.
TEST(AVAudioConverterSamples, FullScaleNeverWraps) {
    struct Case {
        const char* name;
        Samples samples;
        double rate;
        double level;
    };
    const Case cases[] = {
        {"48 kHz float at full scale", Samples::float32, 48000, 1.0},
        {"44.1 kHz 16-bit at full scale", Samples::int16, 44100, 1.0},
        {"48 kHz float 6 dB over full scale", Samples::float32, 48000, 2.0},
        {"16 kHz float 6 dB over, no rate change", Samples::float32, 16000, 2.0},
    };
    constexpr double toneHz = 100;  // 80 output samples per half-period
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = pcmFormat(c.samples, c.rate, 1, true);
        CaptureLoop loop(AVAudioConverter::initFromFormat(format, targetFormat()));
        const auto signal = square(toneHz, c.level, c.rate, static_cast<std::size_t>(c.rate));
        const std::vector<double> mono{1};
        for (std::size_t first = 0; first < signal.size(); first += 512) {
            const auto part =
                std::span(signal).subspan(first, std::min<std::size_t>(512, signal.size() - first));
            ASSERT_NE(loop.push(bufferOf(format, part, mono)), AVAudioConverterOutputStatus_Error);
        }
        loop.finish();
        const auto& output = loop.output();
        ASSERT_EQ(output.size(), 16000U);
        EXPECT_EQ(*std::ranges::max_element(output), 32767);
        EXPECT_EQ(*std::ranges::min_element(output), -32768);
        // Two samples past an edge the output holds the sign of the square, well over half
        // scale (the filter's ringing stays within a tenth of full scale of the level).
        for (std::size_t n = 2; n < output.size(); ++n) {
            const double periods = toneHz * static_cast<double>(n) / targetRate;
            const double phase = periods - std::floor(periods);
            const double fromEdge = std::min({phase, std::abs(phase - 0.5), 1 - phase});
            if (fromEdge * targetRate / toneHz < 2) {
                continue;
            }
            const int sign = phase < 0.5 ? 1 : -1;
            ASSERT_GT(sign * output[n], 16384) << "output sample " << n;
        }
    }
}

// With no rate change the resampler passes samples through untouched, so the sample arithmetic
// shows alone: floats scaled by 32768, rounded to nearest with ties to even, clamped; NaN
// silent; integers rescaled exactly where 16 bits can hold them.
TEST(AVAudioConverterSamples, ScalesRoundsAndClampsAtTheTargetRate) {
    struct Case {
        Samples samples;
        double in;  // in full-scale units; integers take it scaled to their own full scale
        std::int16_t out;
    };
    constexpr double lsb = 1.0 / 32768;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {Samples::float32, 0, 0},
        {Samples::float32, 0.5 * lsb, 0},
        {Samples::float32, 1.5 * lsb, 2},
        {Samples::float32, 2.5 * lsb, 2},
        {Samples::float32, -0.5 * lsb, 0},
        {Samples::float32, -1.5 * lsb, -2},
        {Samples::float32, 0.7 * lsb, 1},
        {Samples::float32, 1000.4 * lsb, 1000},
        {Samples::float32, 0.5, 16384},
        {Samples::float32, 32767 * lsb, 32767},
        {Samples::float32, 1.0, 32767},
        {Samples::float32, -1.0, -32768},
        {Samples::float32, 1.5, 32767},
        {Samples::float32, -1000.0, -32768},
        {Samples::float32, nan, 0},
        {Samples::float32, inf, 32767},
        {Samples::float32, -inf, -32768},
        {Samples::int16, 12345 * lsb, 12345},
        {Samples::int16, -32768 * lsb, -32768},
        {Samples::int16, 32767 * lsb, 32767},
        {Samples::int32, -1.0, -32768},
        {Samples::int32, 1.0, 32767},  // 2^31 - 1
        {Samples::int32, -12345 * lsb, -12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "samples " << static_cast<int>(c.samples) << " in "
                                        << c.in * 32768 << "/32768");
        const auto format = pcmFormat(c.samples, targetRate, 1, true);
        CaptureLoop loop(AVAudioConverter::initFromFormat(format, targetFormat()));
        const std::vector<double> signal(4, c.in);
        const std::vector<double> mono{1};
        loop.push(bufferOf(format, signal, mono));
        ASSERT_EQ(loop.output().size(), 4U);
        EXPECT_EQ(loop.output()[3], c.out);
    }
}

// A buffer in the wrong format is an error with an error object, not samples read as something
// they are not; so is a block that claims data and gives none.
TEST(AVAudioConverterErrors, WrongBuffersAndStatusesAreErrors) {
    const auto input = pcmFormat(Samples::float32, 48000, 2, true);
    const std::vector<double> silence(512, 0.0);
    const std::vector<double> stereo{1, 1};
    const auto goodInput = bufferOf(input, silence, stereo);
    struct Case {
        const char* name;
        AVAudioFormatPtr outputFormat;
        AVAudioPCMBufferPtr given;
        AVAudioConverterInputStatus status;
        bool askForError;
    };
    const Case cases[] = {
        {"output in float", pcmFormat(Samples::float32, 16000, 1, true), goodInput,
         AVAudioConverterInputStatus_HaveData, true},
        {"output in stereo", pcmFormat(Samples::int16, 16000, 2, true), goodInput,
         AVAudioConverterInputStatus_HaveData, true},
        {"output at 8 kHz", pcmFormat(Samples::int16, 8000, 1, true), goodInput,
         AVAudioConverterInputStatus_HaveData, false},
        {"data claimed, none given", targetFormat(), nullptr, AVAudioConverterInputStatus_HaveData,
         true},
        {"input at 44.1 kHz", targetFormat(),
         bufferOf(pcmFormat(Samples::float32, 44100, 2, true), silence, stereo),
         AVAudioConverterInputStatus_HaveData, true},
        {"input apart", targetFormat(),
         bufferOf(pcmFormat(Samples::float32, 48000, 2, false), silence, stereo),
         AVAudioConverterInputStatus_HaveData, false},
        {"input in 16-bit", targetFormat(),
         bufferOf(pcmFormat(Samples::int16, 48000, 2, true), silence, stereo),
         AVAudioConverterInputStatus_HaveData, true},
        {"no such status", targetFormat(), goodInput, static_cast<AVAudioConverterInputStatus>(7),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto converter = AVAudioConverter::initFromFormat(input, targetFormat());
        const auto output = AVAudioPCMBuffer::initWithPCMFormat(c.outputFormat, 203);
        foundation::NSErrorPtr error;
        const auto status = converter->convertToBuffer(
            *output, c.askForError ? &error : nullptr,
            [&](AVAudioPacketCount, AVAudioConverterInputStatus* inputStatus) {
                *inputStatus = c.status;
                return c.given;
            });
        EXPECT_EQ(status, AVAudioConverterOutputStatus_Error);
        EXPECT_EQ(output->frameLength(), 0U);
        if (c.askForError) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain(), "NSOSStatusErrorDomain");
            EXPECT_EQ(error->code(), -50);
            EXPECT_FALSE(error->localizedDescription().empty());
        }
    }
}

// Only the end of the stream flushes: the filter's tail comes out, the output then holds the
// whole converted length, and the next conversion is a new stream with nothing of the old one.
TEST(AVAudioConverterStream, EndOfStreamDeliversTheTailThenStartsAfresh) {
    const auto format = pcmFormat(Samples::float32, 44100, 1, true);
    const auto converter = AVAudioConverter::initFromFormat(format, targetFormat());
    const auto signal = sine(1000, 0.5, 44100, 0, 44100);
    const std::vector<double> mono{1};
    std::vector<std::int16_t> streams[2];
    for (auto& stream : streams) {
        CaptureLoop loop(converter);
        for (std::size_t first = 0; first < signal.size(); first += 512) {
            loop.push(bufferOf(
                format,
                std::span(signal).subspan(first, std::min<std::size_t>(512, signal.size() - first)),
                mono));
        }
        const std::size_t beforeEnd = loop.output().size();
        EXPECT_LT(beforeEnd, 16000U - 100);  // the filter still holds some
        EXPECT_EQ(loop.finish(), AVAudioConverterOutputStatus_EndOfStream);
        stream = loop.output();
    }
    EXPECT_EQ(streams[0].size(), 16000U);
    EXPECT_EQ(streams[0], streams[1]);
    // The tail is the tone, not zeros or a repeat: the last 10 ms hold it at its level.
    EXPECT_NEAR(decibels(toneAmplitude(std::span(streams[0]).last(160), 1000, targetRate) / 0.5),
                0.0, 0.05);
}

// An output buffer smaller than the converted input: the rest waits inside the converter, new
// input queues up behind it, and later conversions give it all out in order, nothing lost or
// repeated. Without a rate change the output is the input itself.
TEST(AVAudioConverterStream, WhatTheOutputCannotTakeWaitsInside) {
    struct Case {
        const char* name;
        Samples samples;
        double rate;
    };
    const Case cases[] = {
        {"16-bit at 16 kHz", Samples::int16, 16000},
        {"float at 48 kHz", Samples::float32, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = pcmFormat(c.samples, c.rate, 1, true);
        const std::vector<double> mono{1};
        const auto signal = sine(1000, 0.5, c.rate, 0, 512 * 40);
        const auto cycleInput = [&](std::size_t cycle) {
            return bufferOf(format, std::span(signal).subspan(cycle * 512, 512), mono);
        };
        CaptureLoop roomy(AVAudioConverter::initFromFormat(format, targetFormat()));
        CaptureLoop cramped(AVAudioConverter::initFromFormat(format, targetFormat()));
        for (std::size_t cycle = 0; cycle < 40; ++cycle) {
            roomy.push(cycleInput(cycle), 4096);
            // At most 100 frames a cycle, fewer than a cycle brings: the backlog grows.
            ASSERT_NE(cramped.push(cycleInput(cycle), 50), AVAudioConverterOutputStatus_Error);
            ASSERT_NE(cramped.drain(50), AVAudioConverterOutputStatus_Error);
        }
        EXPECT_LT(cramped.output().size(), roomy.output().size() - 1000);
        AVAudioConverterOutputStatus status;
        while ((status = cramped.drain(50)) == AVAudioConverterOutputStatus_HaveData) {
        }
        ASSERT_EQ(status, AVAudioConverterOutputStatus_InputRanDry);
        EXPECT_EQ(cramped.output(), roomy.output());
        if (c.rate == targetRate) {
            ASSERT_EQ(roomy.output().size(), signal.size());
            for (std::size_t i = 0; i < signal.size(); ++i) {
                ASSERT_EQ(roomy.output()[i], std::lround(signal[i] * 32768)) << i;
            }
        }
    }
}

// A float sample that is no number or no finite one, in the middle of a tone, costs at most a
// click: the resampler's history must not turn it into a silent stretch (NaN spreads through
// every output libsoxr computes from it, and so does infinity once it meets a zero).
TEST(AVAudioConverterSamples, ABadFloatSampleNeverSilencesTheStream) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e30};
    for (const double value : bad) {
        SCOPED_TRACE(value);
        const auto format = pcmFormat(Samples::float32, 48000, 1, true);
        CaptureLoop loop(AVAudioConverter::initFromFormat(format, targetFormat()));
        auto signal = sine(1000, 0.5, 48000, 0, 48000);
        signal[24000] = value;
        const std::vector<double> mono{1};
        for (std::size_t first = 0; first < signal.size(); first += 512) {
            loop.push(bufferOf(
                format,
                std::span(signal).subspan(first, std::min<std::size_t>(512, signal.size() - first)),
                mono));
        }
        loop.finish();
        const auto& output = loop.output();
        ASSERT_EQ(output.size(), 16000U);
        // Every millisecond (one period) after the tone's onset holds the tone.
        for (std::size_t first = 16; first + 16 <= output.size(); first += 16) {
            const double level =
                toneAmplitude(std::span(output).subspan(first, 16), 1000, targetRate);
            ASSERT_GT(level, 0.25) << "output samples from " << first;
        }
    }
}

}  // namespace
}  // namespace avaudio_test

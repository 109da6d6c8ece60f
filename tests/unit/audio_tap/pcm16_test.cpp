// The stream back-end's conversion of one sample buffer: the arithmetic on worked examples, the
// buffers it skips, the formats that end the process, and that every reference it takes is
// given back.
#include "audio-tap/sck/pcm16.h"

#include "audio-tap/contract/frame_stream.h"

#include "support/descriptor_capture.h"
#include "support/sample_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovrin::audiotap {
namespace {

using coremedia::CMAudioBufferContents;
using tovrin_test::CountedFormat;
using tovrin_test::floatBytes;
using tovrin_test::SampleBuffer;
using tovrin_test::SampleSpec;
using tovrin_test::streamFormat;

// The samples of a payload, read as little-endian whatever the host's order.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples;
    // A last odd byte is dropped here, which is why the tests compare the byte count separately.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The bytes 01 80 join to 0x8001, or 32769, and the cast to 16 bits makes that -32767.
        samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return samples;
}

// The frame count is given apart from the data, so that a case can make the two disagree. Other
// fields keep the defaults of SampleSpec, and a test changes them on the result.
SampleSpec spec(coremedia::CMItemCount frames, std::vector<CMAudioBufferContents> buffers) {
    SampleSpec made;
    made.frames = frames;
    made.buffers = std::move(buffers);
    return made;
}

// Runs the conversion on a buffer made from `made` and checks that the one format description
// the sample buffer holds is still alive while it lives (nothing was released twice) and gone
// once it is (nothing was kept).
std::optional<std::vector<std::uint8_t>> convert(const SampleSpec& made) {
    // The count is shared by the whole process, so the checks compare with its value at the start
    // rather than with zero.
    const long before = CountedFormat::live().load();
    std::optional<std::vector<std::uint8_t>> result;
    {
        // The inner block ends the buffer's life before the last check, while the result outlives
        // it.
        SampleBuffer buffer(made);
        EXPECT_EQ(buffer.status(), 0);
        result = pcm16(buffer.get());
        // A buffer made without a description holds none, so the count must not rise for it.
        const long held = made.format == SampleSpec::Format::noDescription ? 0 : 1;
        EXPECT_EQ(CountedFormat::live().load(), before + held) << "released during the call";
    }
    EXPECT_EQ(CountedFormat::live().load(), before) << "format description kept";
    return result;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The channels of a frame are averaged, the mean is clamped to -1 to 1, multiplied by 32767 and
// rounded. 0.5 gives 16383.5 and so 16384; -3.0 is clamped and gives -32767, not -32768. In
// stereo, 0.2 and 0.4 average to 0.3, which gives 9830.1 and so 9830.
TEST(Pcm16, ConvertsWorkedExamples) {
    struct Case {
        const char* name;
        SampleSpec made;
        std::vector<std::int16_t> expected;
    };
    // Used with a second planar buffer that has no data. That buffer still counts as a channel, so
    // 0.5 becomes 0.25 and then 8192, not 16384.
    const std::vector<float> ramp = {0.5F, 0.25F, 1.0F, -0.6F};
    // The frame count alone sets the length of the result: four floats with a count of 2 give two
    // samples, and a single buffer without data or channels gives that many zeros.
    const Case cases[] = {
        {"mono: clamp, scale, round",
         spec(8, {{1, floatBytes({0.0F, 0.5F, -0.5F, 1.0F, -1.0F, 2.0F, -3.0F, 0.25F})}}),
         {0, 16384, -16384, 32767, -32767, 32767, -32767, 8192}},
        // Each of these scales to exactly ±0.5, ±1.5 or ±2.5, or to just below 0.5.
        {"halves round away from zero",
         spec(7, {{1, floatBytes({1.5259254723787308e-05F, -1.5259254723787308e-05F,
                                  4.577776417136192e-05F, 7.629627361893654e-05F,
                                  -7.629627361893654e-05F, 0.003067110199481249F,
                                  1.5259252904797904e-05F})}}),
         {1, -1, 2, 3, -3, 101, 0}},
        {"a mean that is not a number is full scale",
         spec(2, {{1, floatBytes({nan, -nan})}}),
         {32767, 32767}},
        {"interleaved stereo",
         spec(3, {{2, floatBytes({0.2F, 0.4F, 1.0F, -1.0F, 0.5F, 0.0F})}}),
         {9830, 0, 8192}},
        {"planar stereo averages as interleaved",
         spec(3, {{1, floatBytes({0.2F, 1.0F, 0.5F})}, {1, floatBytes({0.4F, -1.0F, 0.0F})}}),
         {9830, 0, 8192}},
        // 0.3 + 0.3 + 0.9 = 1.5 and ÷ 3 gives a mean that scales to exactly 16383.5.
        {"three interleaved channels", spec(1, {{3, floatBytes({0.3F, 0.3F, 0.9F})}}), {16384}},
        {"three planar buffers, their own channel counts ignored",
         spec(1, {{2, floatBytes({0.3F})}, {2, floatBytes({0.3F})}, {0, floatBytes({0.9F})}}),
         {16384}},
        // Half of 16383.5, 8191.75, 32767, -19660.2 before rounding.
        {"planar, second buffer without data: half the first channel",
         spec(4, {{1, floatBytes(ramp)}, {1, std::nullopt}}),
         {8192, 4096, 16384, -9830}},
        {"one buffer without data is silence", spec(3, {{2, std::nullopt}}), {0, 0, 0}},
        {"one buffer of zero channels is silence",
         spec(2, {{0, floatBytes({0.5F, 0.5F})}}),
         {0, 0}},
        {"samples beyond the count are not converted",
         spec(2, {{1, floatBytes({0.5F, 0.5F, 0.5F, 0.5F})}}),
         {16384, 16384}},
        {"1024 frames give 2048 bytes",
         spec(1024, {{1, floatBytes(std::vector<float>(1024, -1.0F))}}),
         std::vector<std::int16_t>(1024, -32767)},
        {"as many frames as the largest payload holds",
         spec(maxPayloadBytes / 2, {{1, std::nullopt}}),
         std::vector<std::int16_t>(maxPayloadBytes / 2, 0)},
    };
    for (const auto& c : cases) {
        const auto bytes = convert(c.made);
        // Must stop the test on failure, since the lines below read the optional.
        ASSERT_TRUE(bytes.has_value()) << c.name;
        EXPECT_EQ(bytes->size(), 2 * c.expected.size()) << c.name;
        EXPECT_EQ(samplesOf(*bytes), c.expected) << c.name;
    }
}

TEST(Pcm16, RatesWhoseIntegerPartIsTheTargetPass) {
    for (const double rate : {16000.0, 16000.7, 16000.999}) {
        auto made = spec(1, {{1, floatBytes({0.5F})}});
        made.description = streamFormat(rate);
        const auto bytes = convert(made);
        ASSERT_TRUE(bytes.has_value()) << rate;
        EXPECT_EQ(samplesOf(*bytes), std::vector<std::int16_t>{16384}) << rate;
    }
}

// A buffer that cannot be read gives an empty optional, with nothing on standard error and no
// description kept. This differs from a wrong format, which ends the process.
TEST(Pcm16, SkipsBuffersItCannotReadWithoutAWord) {
    struct Case {
        const char* name;
        SampleSpec made;
        bool invalidate = false;
    };
    auto withFormat = [](SampleSpec made, SampleSpec::Format format) {
        made.format = format;
        return made;
    };
    // One good mono frame, so that in the cases using it the fault named is the only reason to
    // skip.
    const auto oneFloat = [] {
        return std::vector<CMAudioBufferContents>{{1, floatBytes({0.5F})}};
    };
    // Sets no buffers, whereas the "empty buffer list" case sets a list with nothing in it.
    SampleSpec notReady;
    notReady.frames = 4;
    // The data must cover frames times channels: 4 frames of 2 channels need 8 floats, and the
    // interleaved case has 7. In the case with the highest count, multiplying by 4 channels would
    // overflow 64 bits, so the size check has to hold without a wrapped product. A minute and one
    // frame is 960001 frames, or 1920002 bytes of output.
    const Case cases[] = {
        {"no format description",
         withFormat(spec(1, oneFloat()), SampleSpec::Format::noDescription)},
        {"no stream description",
         withFormat(spec(1, oneFloat()), SampleSpec::Format::noStreamDescription)},
        {"zero samples", spec(0, oneFloat())},
        {"empty buffer list", spec(1, {})},
        {"buffer not ready", notReady},
        {"invalidated", spec(1, oneFloat()), true},
        {"interleaved data short by one float",
         spec(4, {{2, floatBytes({0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F})}})},
        {"interleaved data short by a partial float", spec(1, {{1, std::vector<std::byte>(3)}})},
        {"planar: second buffer short",
         spec(2, {{1, floatBytes({0.1F, 0.1F})}, {1, floatBytes({0.1F})}})},
        {"planar: first buffer short, second without data",
         spec(2, {{1, floatBytes({0.1F})}, {1, std::nullopt}})},
        {"more frames than any channel count holds",
         spec(std::numeric_limits<coremedia::CMItemCount>::max(), {{4, floatBytes({0.1F})}})},
        // Silence of that length would be an allocation no process can make.
        {"a huge count over a buffer without data",
         spec(std::int64_t{1} << 61, {{1, std::nullopt}})},
        {"a huge count over a buffer without channels",
         spec(std::int64_t{1} << 61, {{0, floatBytes({0.1F})}})},
        // The host refuses a frame above the largest payload; its frame is never made.
        {"one frame more than the largest payload holds, all silent",
         spec(maxPayloadBytes / 2 + 1, {{1, std::nullopt}})},
        {"more than a minute of frames, all silent", spec(60 * 16000 + 1, {{1, std::nullopt}})},
    };
    for (const auto& c : cases) {
        const long before = CountedFormat::live().load();
        std::optional<std::vector<std::uint8_t>> result;
        // The buffer lives inside the captured call, so it is gone when the live count is checked
        // below. The result is declared outside to survive it.
        const std::string written = tovrin_test::captureDescriptor(2, [&] {
            SampleBuffer buffer(c.made);
            // A failure here leaves only the lambda; the checks after the capture still run.
            ASSERT_EQ(buffer.status(), 0) << c.name;
            if (c.invalidate) {
                // The buffer is made whole and invalidated afterwards, so its creation still
                // reports success.
                coremedia::CMSampleBufferInvalidate(buffer.get());
            }
            result = pcm16(buffer.get());
        });
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(written, "") << c.name;
        EXPECT_EQ(CountedFormat::live().load(), before) << c.name << ": format description kept";
    }
}

// Each case must exit with code 1, and the pattern is anchored at both ends, so the single report
// line has to be all that standard error holds.
TEST(Pcm16DeathTest, WrongFormatsEndTheProcessWithOneReport) {
    struct Case {
        const char* name;
        coreaudio::AudioStreamBasicDescription description;
        const char* report;
    };
    // Changes the format ID alone; the rest stays the default stream format, so only the ID can
    // cause the refusal.
    auto withFormatId = [](std::uint32_t formatId) {
        auto description = streamFormat();
        description.mFormatID = formatId;
        return description;
    };
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The sample format is checked before the rate, so a 16-bit stream at 48 kHz is reported for
    // its format. Rates are reported with one decimal. NaN, infinity and 1e19, which is above the
    // signed 64-bit limit of about 9.22e18, have no integer part that such an integer could hold,
    // so they must be refused without relying on that conversion.
    const Case cases[] = {
        {"16-bit integer", streamFormat(16000, coreaudio::kAudioFormatFlagIsSignedInteger, 16),
         "not float32 pcm"},
        {"32-bit integer", streamFormat(16000, coreaudio::kAudioFormatFlagIsSignedInteger, 32),
         "not float32 pcm"},
        {"64-bit float", streamFormat(16000, coreaudio::kAudioFormatFlagIsFloat, 64),
         "not float32 pcm"},
        {"not linear PCM", withFormatId(coreaudio::fourCharCode("aac ")), "not float32 pcm"},
        {"the format before the rate",
         streamFormat(48000, coreaudio::kAudioFormatFlagIsSignedInteger, 16), "not float32 pcm"},
        {"48 kHz float", streamFormat(48000), "sample rate 48000.0"},
        {"just below the target", streamFormat(15999.9), "sample rate 15999.9"},
        {"the next integer", streamFormat(16001), "sample rate 16001.0"},
        {"a fractional rate", streamFormat(44100.5), "sample rate 44100.5"},
        {"not a number", streamFormat(std::nan("")), "sample rate nan"},
        {"infinite", streamFormat(infinity), "sample rate inf"},
        {"beyond 64-bit integers", streamFormat(1e19), "sample rate 10000000000000000000.0"},
    };
    for (const auto& c : cases) {
        // The data is the same good frame in each case, so the description alone decides the
        // outcome.
        auto made = spec(1, {{1, floatBytes({0.5F})}});
        made.description = c.description;
        SampleBuffer buffer(made);
        EXPECT_EXIT(pcm16(buffer.get()), ::testing::ExitedWithCode(1),
                    "^unexpected-format: " + std::string(c.report) + "\n$")
            << c.name;
    }
}

}  // namespace
}  // namespace tovrin::audiotap

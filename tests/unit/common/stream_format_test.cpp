/*
 * Checks the comparison that decides whether two stream formats are the same, and the short text
 * that gives a format's rate and channels. Both tests begin with a packed stereo float format and
 * alter it. The comparison may look only at rate, format id, flags, channels and bits, while the
 * text must cope with whatever double arrives as the rate, infinity and NaN included.
 */
#include "common/stream_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tovrin {
namespace {

using coreaudio::AudioStreamBasicDescription;

// Two channels of 4 bytes make 8 bytes per frame, and one frame per packet makes the packet 8
// bytes too.
AudioStreamBasicDescription floatStereo(double rate) {
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = coreaudio::kAudioFormatLinearPCM;
    format.mFormatFlags = coreaudio::kAudioFormatFlagIsFloat | coreaudio::kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = 8;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 8;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return format;
}

TEST(IsSameFormat, ComparesTheFiveDefiningFields) {
    const auto base = floatStereo(48000);
    struct Case {
        const char* name;
        void (*change)(AudioStreamBasicDescription&);
        bool same;
    };
    // Each row changes at most one field, so a failure names the field that was wrongly compared
    // or wrongly ignored.
    const Case cases[] = {
        {"identical", [](AudioStreamBasicDescription&) {}, true},
        {"bytes per frame", [](AudioStreamBasicDescription& f) { f.mBytesPerFrame = 4; }, true},
        {"bytes per packet", [](AudioStreamBasicDescription& f) { f.mBytesPerPacket = 16; }, true},
        {"frames per packet", [](AudioStreamBasicDescription& f) { f.mFramesPerPacket = 2; }, true},
        {"reserved", [](AudioStreamBasicDescription& f) { f.mReserved = 9; }, true},
        {"rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 44100; }, false},
        {"channels", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 1; }, false},
        {"format id", [](AudioStreamBasicDescription& f) { f.mFormatID = 1; }, false},
        {"flags", [](AudioStreamBasicDescription& f) { f.mFormatFlags = 0; }, false},
        {"bits", [](AudioStreamBasicDescription& f) { f.mBitsPerChannel = 16; }, false},
    };
    for (const auto& c : cases) {
        auto other = base;
        c.change(other);
        EXPECT_EQ(isSameFormat(base, other), c.same) << c.name;
        // The answer must not depend on which format comes first.
        EXPECT_EQ(isSameFormat(other, base), c.same) << c.name;
    }
    // NaN is unequal to itself, so a format with such a rate does not even match its own copy.
    const auto nan = floatStereo(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(isSameFormat(nan, nan));
}

TEST(DescribeFormat, RateTruncatedThenChannels) {
    struct Case {
        double rate;
        std::uint32_t channels;
        const char* text;
    };
    // The fraction is cut off towards zero, not rounded: 0.9 gives 0 and -1.5 gives -1.
    const Case cases[] = {
        {48000.0, 2, "48000 Hz, 2 ch"},
        {44100.5, 1, "44100 Hz, 1 ch"},
        {16000.0, 1, "16000 Hz, 1 ch"},
        {0.9, 0, "0 Hz, 0 ch"},
        {-1.5, 3, "-1 Hz, 3 ch"},
        {1e300, 1, nullptr},  // finite but beyond any integer: must not stop the program
        {std::numeric_limits<double>::infinity(), 1, "inf Hz, 1 ch"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "nan Hz, 1 ch"},
    };
    for (const auto& c : cases) {
        auto format = floatStereo(c.rate);
        format.mChannelsPerFrame = c.channels;
        const std::string text = describeFormat(format);
        // A null text selects the check by pieces; the 9 is the length of " Hz, 1 ch".
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        } else {
            // 1e300 has 301 digits before the point; all of them are written.
            EXPECT_TRUE(text.starts_with("10000000000000000525") && text.ends_with(" Hz, 1 ch") &&
                        text.size() == 301 + 9)
                << text;
        }
    }
}

}  // namespace
}  // namespace tovrin

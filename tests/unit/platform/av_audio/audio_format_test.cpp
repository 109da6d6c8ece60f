// Formats are where a tap format the converter cannot read must be caught: each factory gives
// null for what no PCM buffer can hold, and describes what it accepts as the audio server would.
#include "audio_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace avaudio_test {
namespace {

using namespace coreaudio;
using Common = AVAudioCommonFormat;

// NaN compares false with everything, so a check written as rate <= 0 would let it through, and
// infinity passes rate > 0. Both need rows of their own besides zero and negative rates.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Each row goes through initWithCommonFormat. A refused row ends there, while an accepted one has
// its description checked field by field and then handed to initWithStreamDescription, so the two
// factories must agree on what is valid.
TEST(AVAudioFormatCommon, AcceptsPcmAndDescribesItsLayout) {
    struct Case {
        Common common;
        double rate;
        std::uint32_t channels;
        bool interleaved;
        bool accepted;
        // Two float channels give 8 when interleaved and 4 when apart. Refused rows hold 0, which
        // is never compared.
        std::uint32_t bytesPerFrame;  // per buffer: one channel when not interleaved
    };
    // The 0.5 Hz row shows that a rate need only be positive and finite, not a usual one. In the
    // 1U << 30 channel rows, 4 bytes x 2^30 is 2^32, which wraps to 0 in 32 bits, so a size
    // computed without an overflow check would look like an empty frame.
    const Case cases[] = {
        {Common::AVAudioPCMFormatInt16, 16000, 1, true, true, 2},
        {Common::AVAudioPCMFormatFloat32, 48000, 2, true, true, 8},
        {Common::AVAudioPCMFormatFloat32, 44100, 2, false, true, 4},
        {Common::AVAudioPCMFormatInt16, 96000, 6, false, true, 2},
        {Common::AVAudioPCMFormatInt16, 0.5, 1, true, true, 2},
        {Common::AVAudioPCMFormatInt16, 0, 1, true, false, 0},
        {Common::AVAudioPCMFormatInt16, -16000, 1, true, false, 0},
        {Common::AVAudioPCMFormatFloat32, nan, 1, true, false, 0},
        {Common::AVAudioPCMFormatFloat32, inf, 1, true, false, 0},
        {Common::AVAudioPCMFormatFloat32, 48000, 0, true, false, 0},
        {Common::AVAudioOtherFormat, 48000, 2, true, false, 0},
        {static_cast<Common>(2), 48000, 2, true, false, 0},
        // Bytes per frame would not fit 32 bits when interleaved; apart, each buffer is small.
        {Common::AVAudioPCMFormatFloat32, 48000, 1U << 30, true, false, 0},
        {Common::AVAudioPCMFormatFloat32, 48000, 1U << 30, false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.common) << " " << c.rate << " Hz "
                                        << c.channels << " ch interleaved " << c.interleaved);
        const auto format =
            AVAudioFormat::initWithCommonFormat(c.common, c.rate, c.channels, c.interleaved);
        // ASSERT leaves the whole test at the first wrong verdict, so the rows after it do not
        // run; the trace above tells which row it was.
        ASSERT_EQ(format != nullptr, c.accepted);
        if (!format) {
            continue;
        }
        // A reference into the format, valid because `format` lives until the end of this
        // iteration.
        const AudioStreamBasicDescription& d = format->streamDescription();
        EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(format->sampleRate(), c.rate);
        EXPECT_EQ(format->channelCount(), c.channels);
        EXPECT_EQ(format->commonFormat(), c.common);
        EXPECT_EQ(format->isInterleaved(), c.interleaved);
        EXPECT_EQ(d.mBytesPerFrame, c.bytesPerFrame);
        // A packet of linear PCM is one frame, so both sizes must be the same.
        EXPECT_EQ(d.mBytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(d.mFramesPerPacket, 1U);
        // Accepted rows are 16-bit integer or 32-bit float only, so two sizes cover them. Unlike
        // the bytes per frame, this one does not depend on channels or interleaving.
        EXPECT_EQ(format->bytesPerSample(), c.common == Common::AVAudioPCMFormatInt16 ? 2U : 4U);
        EXPECT_EQ((d.mFormatFlags & kAudioFormatFlagIsBigEndian), 0U);
        // What one factory makes, the other accepts as it is.
        EXPECT_NE(AVAudioFormat::initWithStreamDescription(&d), nullptr);
    }
}

// Rows start from one valid description and change just enough to reach the rule they are named
// after, keeping the other fields consistent where they depend on the change. A refusal then
// points at that rule and not at a side effect.
TEST(AVAudioFormatStreamDescription, RefusesWhatNoPcmBufferCanHold) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas must not capture; nan and inf can still be used
        // in them because they are constants at namespace scope.
        void (*change)(AudioStreamBasicDescription&);
        // Refused rows put AVAudioOtherFormat here as filler, but for the 32-bit integer row it is
        // the value expected.
        Common common;  // when accepted
        bool accepted;
    };
    const Case cases[] = {
        {"float stereo interleaved", [](AudioStreamBasicDescription&) {},
         Common::AVAudioPCMFormatFloat32, true},
        {"float stereo apart",
         [](AudioStreamBasicDescription& d) {
             // With channels apart, the byte sizes count a single channel, 4 and not 8, so flag
             // and sizes must change together. The row "apart, sized as interleaved" sets the flag
             // alone and is refused.
             d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
             d.mBytesPerFrame = d.mBytesPerPacket = 4;
         },
         Common::AVAudioPCMFormatFloat32, true},
        {"16-bit",
         [](AudioStreamBasicDescription& d) {
             // Plain assignment, not |=, so that the float flag goes away. Two channels of 2 bytes
             // make 4 per frame.
             d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             d.mBitsPerChannel = 16;
             d.mBytesPerFrame = d.mBytesPerPacket = 4;
         },
         Common::AVAudioPCMFormatInt16, true},
        {"32-bit integer",
         [](AudioStreamBasicDescription& d) {
             // Depth and sizes stay at 32 bits and 8 bytes, which suit integers too. The format is
             // accepted although no common format names it.
             d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
         },
         Common::AVAudioOtherFormat, true},
        {"not packed but nothing to pack",
         [](AudioStreamBasicDescription& d) { d.mFormatFlags = kAudioFormatFlagIsFloat; },
         Common::AVAudioPCMFormatFloat32, true},
        {"format id", [](AudioStreamBasicDescription& d) { d.mFormatID = fourCharCode("aac "); },
         Common::AVAudioOtherFormat, false},
        {"rate 0", [](AudioStreamBasicDescription& d) { d.mSampleRate = 0; },
         Common::AVAudioOtherFormat, false},
        {"rate NaN", [](AudioStreamBasicDescription& d) { d.mSampleRate = nan; },
         Common::AVAudioOtherFormat, false},
        {"rate -inf", [](AudioStreamBasicDescription& d) { d.mSampleRate = -inf; },
         Common::AVAudioOtherFormat, false},
        {"no channels",
         [](AudioStreamBasicDescription& d) {
             d.mChannelsPerFrame = 0;
             // Zero channels make zero bytes, so the sizes agree and only the channel count is
             // left to refuse.
             d.mBytesPerFrame = d.mBytesPerPacket = 0;
         },
         Common::AVAudioOtherFormat, false},
        {"big-endian",
         [](AudioStreamBasicDescription& d) { d.mFormatFlags |= kAudioFormatFlagIsBigEndian; },
         Common::AVAudioOtherFormat, false},
        {"24-bit integer",
         [](AudioStreamBasicDescription& d) {
             d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             d.mBitsPerChannel = 24;
             // 3 bytes x 2 channels: the sizes are right for packed 24-bit samples, so the refusal
             // must come from the depth.
             d.mBytesPerFrame = d.mBytesPerPacket = 6;
         },
         Common::AVAudioOtherFormat, false},
        {"8-bit integer",
         [](AudioStreamBasicDescription& d) {
             d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             d.mBitsPerChannel = 8;
             d.mBytesPerFrame = d.mBytesPerPacket = 2;
         },
         Common::AVAudioOtherFormat, false},
        {"64-bit float",
         [](AudioStreamBasicDescription& d) {
             d.mBitsPerChannel = 64;
             d.mBytesPerFrame = d.mBytesPerPacket = 16;
         },
         Common::AVAudioOtherFormat, false},
        {"unsigned 16-bit",
         [](AudioStreamBasicDescription& d) {
             // Neither float nor signed integer is set, which is how unsigned samples are
             // described.
             d.mFormatFlags = kAudioFormatFlagIsPacked;
             d.mBitsPerChannel = 16;
             d.mBytesPerFrame = d.mBytesPerPacket = 4;
         },
         Common::AVAudioOtherFormat, false},
        {"float and signed integer",
         [](AudioStreamBasicDescription& d) { d.mFormatFlags |= kAudioFormatFlagIsSignedInteger; },
         Common::AVAudioOtherFormat, false},
        {"bytes per frame", [](AudioStreamBasicDescription& d) { d.mBytesPerFrame = 4; },
         Common::AVAudioOtherFormat, false},
        {"bytes per packet", [](AudioStreamBasicDescription& d) { d.mBytesPerPacket = 16; },
         Common::AVAudioOtherFormat, false},
        {"frames per packet", [](AudioStreamBasicDescription& d) { d.mFramesPerPacket = 2; },
         Common::AVAudioOtherFormat, false},
        {"apart, sized as interleaved",
         [](AudioStreamBasicDescription& d) { d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; },
         Common::AVAudioOtherFormat, false},
        {"padded samples (24 bits in 32)",
         [](AudioStreamBasicDescription& d) {
             // Bytes per frame stay 8, that is 4 bytes for each 24-bit sample, and the packed flag
             // is cleared to match.
             d.mFormatFlags = kAudioFormatFlagIsSignedInteger;
             d.mBitsPerChannel = 24;
         },
         Common::AVAudioOtherFormat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that no change carries over to the next: float, 48000 Hz, 2
        // channels interleaved, 8 bytes per frame.
        auto d = pcmDescription(Samples::float32, 48000, 2, true);
        c.change(d);
        const auto format = AVAudioFormat::initWithStreamDescription(&d);
        ASSERT_EQ(format != nullptr, c.accepted);
        if (format) {
            EXPECT_EQ(format->commonFormat(), c.common);
            // The description must come back byte for byte, not normalised: the "not packed" row,
            // for one, has to keep its packed flag clear.
            EXPECT_EQ(std::memcmp(&format->streamDescription(), &d, sizeof d), 0);
        }
    }
    EXPECT_EQ(AVAudioFormat::initWithStreamDescription(nullptr), nullptr);
}

}  // namespace
}  // namespace avaudio_test

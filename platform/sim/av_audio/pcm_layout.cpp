/*
 * Reduces a stream description to a sample kind plus buffer counts and sizes, giving up at the
 * first field the layout cannot express. The declared byte sizes are checked last, against sizes
 * computed from bits and channels, so a returned layout never has a zero frame size to divide by.
 * Format comparison runs both descriptions through the same reduction, so flag bits that leave the
 * layout alone make no difference.
 */
#include "av_audio/pcm_layout.h"

#include <cmath>
#include <limits>

namespace avaudio::simulated {

using namespace coreaudio;

std::optional<PcmLayout> pcmLayoutOf(const AudioStreamBasicDescription& description) {
    const AudioStreamBasicDescription& d = description;
    if (d.mFormatID != kAudioFormatLinearPCM || !std::isfinite(d.mSampleRate) ||
        d.mSampleRate <= 0 || d.mChannelsPerFrame == 0) {
        return std::nullopt;
    }
    if ((d.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0) {
        return std::nullopt;
    }
    const bool isFloat = (d.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool isSigned = (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    PcmLayout layout;
    // Both flags set, or neither, matches no branch, which also refuses unsigned integers.
    if (isFloat && !isSigned && d.mBitsPerChannel == 32) {
        layout.kind = SampleKind::float32;
    } else if (!isFloat && isSigned && d.mBitsPerChannel == 16) {
        layout.kind = SampleKind::int16;
    } else if (!isFloat && isSigned && d.mBitsPerChannel == 32) {
        layout.kind = SampleKind::int32;
    } else {
        return std::nullopt;
    }
    layout.channels = d.mChannelsPerFrame;
    layout.bytesPerSample = d.mBitsPerChannel / 8;
    layout.interleaved =
        (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 || layout.channels == 1;
    // Six channels give one buffer of 6 when interleaved, otherwise six buffers of 1.
    layout.bufferCount = layout.interleaved ? 1 : layout.channels;
    layout.channelsPerBuffer = layout.interleaved ? layout.channels : 1;
    // In 64 bits: a channel count near the 32-bit limit must not wrap into a size that agrees.
    const std::uint64_t frameBytes =
        std::uint64_t{layout.bytesPerSample} * layout.channelsPerBuffer;
    // For example, 2^30 interleaved channels of 4 bytes make 2^32, which 32 bits would wrap to 0.
    if (frameBytes > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    layout.bytesPerBufferFrame = static_cast<std::uint32_t>(frameBytes);
    // The description's bytes per frame count one buffer when the channels are apart.
    if (d.mFramesPerPacket != 1 || d.mBytesPerFrame != layout.bytesPerBufferFrame ||
        d.mBytesPerPacket != layout.bytesPerBufferFrame) {
        return std::nullopt;
    }
    return layout;
}

bool isSamePcmFormat(const AVAudioFormat& a, const AVAudioFormat& b) {
    if (&a == &b) {
        return true;
    }
    const auto left = pcmLayoutOf(a.streamDescription());
    const auto right = pcmLayoutOf(b.streamDescription());
    // A description without a layout equals nothing but its own object. Rates must match exactly.
    return left && right && a.sampleRate() == b.sampleRate() && left->kind == right->kind &&
           left->channels == right->channels && left->interleaved == right->interleaved;
}

}  // namespace avaudio::simulated

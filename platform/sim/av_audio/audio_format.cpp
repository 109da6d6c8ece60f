// Audio formats: a stream description that a PCM buffer can hold, checked once when it is made.
#include "av_audio/pcm_layout.h"
#include "platform/av_audio.h"

#include <cmath>

namespace avaudio {

using namespace coreaudio;

// Fills in a packed linear PCM description from the few values given, then lets pcmLayoutOf decide
// whether a buffer can hold it. Null means the combination was refused.
AVAudioFormatPtr AVAudioFormat::initWithCommonFormat(AVAudioCommonFormat format, double sampleRate,
                                                     std::uint32_t channels, bool interleaved) {
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    switch (format) {
        case AVAudioCommonFormat::AVAudioPCMFormatFloat32:
            d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
            d.mBitsPerChannel = 32;
            break;
        case AVAudioCommonFormat::AVAudioPCMFormatInt16:
            d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            d.mBitsPerChannel = 16;
            break;
        // Only the two sample types above can be requested by name; other layouts have to come
        // through initWithStreamDescription.
        default:
            return nullptr;
    }
    if (!interleaved) {
        d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    }
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    // Bytes of one frame in one buffer: all channels when interleaved, one channel otherwise.
    // In 64 bits, so that a huge channel count is refused below rather than wrapped.
    const std::uint64_t frameBytes =
        std::uint64_t{d.mBitsPerChannel / 8} * (interleaved ? channels : 1U);
    // For 16-bit stereo this is 4 bytes interleaved and 2 bytes when each channel has its own
    // buffer.
    d.mBytesPerFrame = static_cast<std::uint32_t>(frameBytes);
    d.mBytesPerPacket = d.mBytesPerFrame;
    // The comparison detects a lost high part: 2^30 interleaved float channels need 2^32 bytes,
    // which narrows to 0 and no longer matches.
    if (frameBytes != d.mBytesPerFrame || !simulated::pcmLayoutOf(d)) {
        return nullptr;
    }
    return std::make_shared<const AVAudioFormat>(d);
}

AVAudioFormatPtr AVAudioFormat::initWithStreamDescription(const AudioStreamBasicDescription* asbd) {
    if (asbd == nullptr || !simulated::pcmLayoutOf(*asbd)) {
        return nullptr;
    }
    return std::make_shared<const AVAudioFormat>(*asbd);
}

bool AVAudioFormat::isInterleaved() const {
    // The flag marks separate channel buffers, so its absence means interleaved.
    return (description_.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
}

AVAudioCommonFormat AVAudioFormat::commonFormat() const {
    const auto layout = simulated::pcmLayoutOf(description_);
    if (!layout) {
        return AVAudioCommonFormat::AVAudioOtherFormat;
    }
    switch (layout->kind) {
        case simulated::SampleKind::float32:
            return AVAudioCommonFormat::AVAudioPCMFormatFloat32;
        case simulated::SampleKind::int16:
            return AVAudioCommonFormat::AVAudioPCMFormatInt16;
        // 32-bit integer samples are a layout that pcmLayoutOf can report, but they are answered
        // as the other format, just like a description without a layout.
        case simulated::SampleKind::int32:
            break;
    }
    return AVAudioCommonFormat::AVAudioOtherFormat;
}

}  // namespace avaudio

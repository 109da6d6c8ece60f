// How the samples of a PCM stream description lie in memory, decided once from the description
// so that formats, buffers and the converter agree on what they accept. Plain values, no thread.
#pragma once

#include "platform/av_audio.h"

#include <cstdint>
#include <optional>

namespace avaudio::simulated {

enum class SampleKind { int16, int32, float32 };

struct PcmLayout {
    SampleKind kind = SampleKind::float32;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
    // One buffer holding every channel, or one buffer per channel. A single channel is always
    // one buffer, so mono is the same layout whichever way the description says it.
    bool interleaved = true;
    std::uint32_t bufferCount = 0;
    std::uint32_t channelsPerBuffer = 0;
    // Bytes that one frame takes in each buffer.
    std::uint32_t bytesPerBufferFrame = 0;
};

// The layout of a description that a PCM buffer can hold: linear PCM at a finite positive rate,
// at least one channel, native-endian signed 16- or 32-bit integers or 32-bit floats, one frame
// per packet, and byte sizes that agree with the bits and the interleaving. None otherwise.
std::optional<PcmLayout> pcmLayoutOf(const AudioStreamBasicDescription& description);

// Same rate and same sample layout: a buffer of one can be read as the other.
bool isSamePcmFormat(const AVAudioFormat& a, const AVAudioFormat& b);

}  // namespace avaudio::simulated

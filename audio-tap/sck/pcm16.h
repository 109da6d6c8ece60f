// The stream back-end's sample conversion: one audio sample buffer of the screen-capture stream
// into the payload of one frame (16 kHz, mono, signed 16-bit little-endian samples).
#pragma once

#include "platform/core_media.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin::audiotap {

// Converts one sample buffer that the stream delivered as 32-bit float linear PCM at
// targetSampleRate: the channels are averaged, clamped to -1...1, scaled by int16Scale and
// rounded half away from zero. The result holds exactly two bytes per sample of the buffer.
//
// Absent when the buffer cannot be read (no format or stream description, the buffer list is
// refused, no samples or more than one frame's payload holds, no buffers, or a buffer whose
// bytes are fewer than the sample count needs): the caller drops the buffer, and nothing is
// reported. A single buffer of zero channels, like one without data, gives silence. A buffer in
// another encoding or at another rate (including a rate that is not a finite number or that no
// 64-bit integer can hold) ends the process through reportAndExit() with the tag
// "unexpected-format".
//
// Runs on the stream's sample queue.
std::optional<std::vector<std::uint8_t>> pcm16(coremedia::CMSampleBufferRef sampleBuffer);

}  // namespace tovrin::audiotap

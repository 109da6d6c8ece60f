// What a stream's audio output delivers in one buffer: the mix that the stream hears, packed
// in the layout the world's sample-format fault chooses. Runs on the event loop's thread only.
#pragma once

#include "screen_capture/stream_table.h"
#include "world/audio_world.h"
#include "world/screen_world.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim::screen_capture {

// Frames in every delivered audio buffer.
inline constexpr std::uint32_t framesPerBuffer = 1024;

// The rate the stream's buffers are made at: the configured one, unless the world forces
// 48 kHz.
double deliveredSampleRate(const Stream& stream, StreamSampleFormat format);

// Fills `out` with `frames` interleaved frames of the stream's channels: the mix of every
// process of the world that runs output, minus the processes the stream's filter excludes and,
// when its configuration asks, its client's own process.
void renderStreamAudio(Stream& stream, const std::vector<ProcessSpec>& processes,
                       std::uint32_t frames, double sampleRate, std::vector<float>& out);

// Packs `interleaved` (frames × channels float samples at sampleRate) into one sample buffer's
// header and body, in `format`'s layout. The header's target and presentation time are the
// caller's to set.
void packSampleBuffer(const std::vector<float>& interleaved, std::uint32_t frames,
                      std::uint32_t channels, double sampleRate, StreamSampleFormat format,
                      wire::screen_capture::SampleBuffer& header, std::string& body);

}  // namespace sim::screen_capture

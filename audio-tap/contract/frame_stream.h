// The capture tool's audio channel to its parent: frames on standard output. (Report lines and
// exit statuses, the other two channels, are common/report.h and common/process_exit.h.)
//
// writeFrame may be called from any thread at any time; it holds no state and takes no lock.
// Nothing serialises writers: frames have one producer at a time (the active back-end's delivery
// queue), and each frame reaches write() as one buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tovrin::audiotap {

// The target audio format: 16 kHz, one channel, signed 16-bit little-endian samples.
inline constexpr std::int64_t targetSampleRate = 16000;
inline constexpr std::int64_t headerBytes = 16;
inline constexpr std::array<std::uint8_t, 4> frameMagic = {0x4B, 0x52, 0x4D, 0x31};  // "KRM1"
inline constexpr double millisecondsPerSecond = 1000.0;
inline constexpr float int16Scale = 32767.0F;
// The largest payload of one frame: 1 MiB, 32.768 s of audio, far above any delivery. The host
// library's frame decoder refuses a larger frame as a corrupt stream (host/lib/frame_format.mjs
// holds the same number), so the tool never writes one: a larger delivery is skipped.
inline constexpr std::size_t maxPayloadBytes = 1024 * 1024;

// Writes one frame to standard output: "KRM1", the payload's byte count (u32 LE), the time
// stamp in milliseconds (f64 LE), then the payload, in one buffer and one write sequence. A
// payload above maxPayloadBytes is dropped without a word.
void writeFrame(double timestampMs, std::span<const std::byte> payload);

}  // namespace tovrin::audiotap

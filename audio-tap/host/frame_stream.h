// The capture tool's three channels to its parent: audio frames on standard output, report
// lines on standard error, and the exit status.
//
// Every function here may be called from any thread at any time; none holds state or takes a
// lock. Nothing serialises writers: frames have one producer at a time (the active back-end's
// delivery queue), and each frame and each report line reaches write() as one buffer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrin {

// The target audio format: 16 kHz, one channel, signed 16-bit little-endian samples.
inline constexpr std::int64_t targetSampleRate = 16000;
inline constexpr std::int64_t headerBytes = 16;
inline constexpr std::array<std::uint8_t, 4> frameMagic = {0x4B, 0x52, 0x4D, 0x31};  // "KRM1"
inline constexpr double millisecondsPerSecond = 1000.0;
inline constexpr float int16Scale = 32767.0F;

// Exit statuses, the host's only view of how a run ended.
inline constexpr int exitNormal = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUnsupported = 2;
inline constexpr int exitRestartable = 75;  // the audio set-up changed or stalled: start again
inline constexpr int exitPermissionDenied = 77;

// Writes every byte to the descriptor. EINTR is retried and partial writes are continued; any
// other failure ends the process at once with status 0 and no report (the reader has gone, and
// standard error may be the broken descriptor).
void writeAll(int descriptor, std::span<const std::byte> bytes);

// Writes "tag: message\n" to standard error in one write sequence. The message is written as
// given, with no escaping.
void report(std::string_view tag, std::string_view message);

// Reports, then ends the process with the exit code. It stops nothing first: whatever a
// back-end holds goes away with the process.
[[noreturn]] void fail(std::string_view tag, std::string_view message, int exitCode);

// Writes one frame to standard output: "KRM1", the payload's byte count (u32 LE), the time
// stamp in milliseconds (f64 LE), then the payload, in one buffer and one write sequence.
void writeFrame(double timestampMs, std::span<const std::byte> payload);

namespace detail {
// The write call behind writeAll, replaceable so that tests can script partial writes and
// errors.
using WriteFunction = ssize_t (*)(int descriptor, const void* data, std::size_t size);
void writeAllWith(WriteFunction write, int descriptor, std::span<const std::byte> bytes);
}  // namespace detail

}  // namespace tovrin

// Helpers for driving the simulated screen-capture service through a DaemonRig: stream
// settings, a stream started with an audio output, the buffers it delivers, and the level of a
// tone in them.
#pragma once

#include "daemon_rig.h"
#include "wire/screen_capture_protocol.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_test {

// The event target the settings below give the stream.
inline constexpr std::uint64_t streamTarget = 9;

// Settings of an audio stream of display 1 at `sampleRate` with `channels` channels.
wire::screen_capture::StreamSettings audioSettings(std::int64_t sampleRate = 48000,
                                                   std::int64_t channels = 1);
// Creates the stream, adds an audio output and starts it; the stream's id. Fails the test when
// a step fails.
std::uint32_t startStream(RigClient& client, const wire::screen_capture::StreamSettings& settings);

// Serves until `count` events named `event` have reached the client; fails the test after 5 s.
std::vector<wire::Message> awaitEvents(DaemonRig& rig, RigClient& client, const char* event,
                                       std::size_t count);
// The events named `event` that reach the client while the rig serves for `duration`.
std::vector<wire::Message> eventsDuring(DaemonRig& rig, RigClient& client, const char* event,
                                        std::chrono::milliseconds duration);

// The first channel of a delivered buffer as floats, read the way its format says (32-bit
// float planes or 16-bit interleaved integers); only the bytes the body holds.
std::vector<float> firstChannel(const wire::Message& sample);
// The amplitude of the tone of `hz` in `samples` at `sampleRate` (Hann-windowed Goertzel).
double toneLevel(const std::vector<float>& samples, double hz, double sampleRate);

// A process of the world that plays a tone.
nlohmann::json toneProcess(std::int32_t pid, double hz, bool runningOutput = true);

// Checks that a reply failed with a stream error of the stream domain and `code`.
void expectStreamError(const nlohmann::json& reply, std::int64_t code);

}  // namespace sim_test

// What a process tap hears in one IO cycle. Runs on the event loop's thread only.
#pragma once

#include "core_audio/objects.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::core_audio {

// Fills `out` with `frames` frames of the tap's channels at `sampleRate`, the rate its IO runs
// at: the mix of every process that runs output and that the tap's description takes in (all
// but the listed processes for an exclusive tap, only them otherwise), as the device's
// `deviceChannels` channels carry it, mixed down to the tap's. A tap that may not hear (no
// permission to record system audio, or a dead tap) hears exact zeros.
void renderTapCycle(Tap& tap, const std::vector<ProcessObject>& processes, bool audible,
                    std::uint32_t frames, double sampleRate, std::uint32_t deviceChannels,
                    std::vector<float>& out);

// How much of a sound that plays on `soundChannels` of a device of `deviceChannels` reaches each
// channel of a tap of `tapChannels` (one or two): a mono tap hears the average of the device's
// channels, a stereo tap the average of the even-numbered ones on the left and of the odd-
// numbered ones on the right (a one-channel device feeds both). None when the sound reaches
// every channel whole.
std::optional<std::array<float, 2>> tapChannelWeights(
    const std::vector<std::uint32_t>& soundChannels, std::uint32_t deviceChannels,
    std::uint32_t tapChannels);

}  // namespace sim::core_audio

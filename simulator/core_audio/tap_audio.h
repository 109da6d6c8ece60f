// What a process tap hears in one IO cycle. Runs on the event loop's thread only.
#pragma once

#include "core_audio/objects.h"

#include <cstdint>
#include <vector>

namespace sim::ca {

// Fills `out` with `frames` frames of the tap's format: the mix of every process that runs
// output and that the tap's description takes in (all but the listed processes for an
// exclusive tap, only them otherwise). Without the user's permission to record system audio, a
// tap hears silence.
void renderTapCycle(Tap& tap, const std::vector<ProcessObject>& processes, bool permitted,
                    std::uint32_t frames, std::vector<float>& out);

}  // namespace sim::ca

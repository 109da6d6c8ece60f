// The sound one simulated process plays: a tone, noise, silence, or a WAV file played in a loop.
// A source keeps its phase between calls, so consecutive IO cycles join without a click.
#pragma once

#include "world/audio_world.h"

#include <cstdint>
#include <memory>

namespace sim {

class SoundSource {
  public:
    virtual ~SoundSource() = default;
    // Adds `frames` frames at `sampleRate` to `interleaved`, which holds `channels` channels.
    virtual void addTo(float* interleaved, std::uint32_t frames, std::uint32_t channels,
                       double sampleRate) = 0;

    // A source for one sound of the world; a WAV file that cannot be read plays silence.
    static std::unique_ptr<SoundSource> make(const SoundSpec& spec);
};

}  // namespace sim

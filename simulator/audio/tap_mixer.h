// Mixes the sounds of the processes a tap hears into one IO cycle. Each tap owns a mixer, so a
// process's sound keeps its phase from one cycle of that tap to the next.
#pragma once

#include "sound_source.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

class TapMixer {
  public:
    struct Input {
        std::int32_t pid = 0;
        const SoundSpec* sound = nullptr;
        // How much of the sound reaches each of the first two output channels, when it plays
        // on only some of a device's channels; without weights the sound reaches every output
        // channel whole.
        std::optional<std::array<float, 2>> weights;
    };

    // Fills `out` with frames * channels interleaved samples: the sum of the inputs' sounds.
    // A process that is no longer among the inputs loses its phase; one whose sound changed
    // starts the new sound from its beginning. Weights apply to an output of one or two
    // channels.
    void render(const std::vector<Input>& inputs, std::uint32_t frames, std::uint32_t channels,
                double sampleRate, std::vector<float>& out);

  private:
    struct Voice {
        SoundSpec spec;
        std::unique_ptr<SoundSource> source;
        bool heard = false;
    };
    std::map<std::int32_t, Voice> voices_;
    std::vector<float> voiceSamples_;  // one weighted voice's cycle, reused
};

}  // namespace sim

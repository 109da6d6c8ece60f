// Mixes the sounds of the processes a tap hears into one IO cycle. Each tap owns a mixer, so a
// process's sound keeps its phase from one cycle of that tap to the next.
#pragma once

#include "sound_source.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sim {

class TapMixer {
  public:
    struct Input {
        std::int32_t pid = 0;
        const SoundSpec* sound = nullptr;
    };

    // Fills `out` with frames * channels interleaved samples: the sum of the inputs' sounds.
    // A process that is no longer among the inputs loses its phase; one whose sound changed
    // starts the new sound from its beginning.
    void render(const std::vector<Input>& inputs, std::uint32_t frames, std::uint32_t channels,
                double sampleRate, std::vector<float>& out);

  private:
    struct Voice {
        SoundSpec spec;
        std::unique_ptr<SoundSource> source;
        bool heard = false;
    };
    std::map<std::int32_t, Voice> voices_;
};

}  // namespace sim

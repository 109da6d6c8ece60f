#include "tap_mixer.h"

#include <algorithm>

namespace sim {

void TapMixer::render(const std::vector<Input>& inputs, std::uint32_t frames,
                      std::uint32_t channels, double sampleRate, std::vector<float>& out) {
    out.assign(std::size_t{frames} * channels, 0.0f);
    for (auto& [pid, voice] : voices_) {
        voice.heard = false;
    }
    for (const auto& input : inputs) {
        auto& voice = voices_[input.pid];
        if (!voice.source || !(voice.spec == *input.sound)) {
            voice.spec = *input.sound;
            voice.source = SoundSource::make(voice.spec);
        }
        voice.heard = true;
        voice.source->addTo(out.data(), frames, channels, sampleRate);
    }
    std::erase_if(voices_, [](const auto& entry) { return !entry.second.heard; });
}

}  // namespace sim

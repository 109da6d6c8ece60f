/*
 * Sums the inputs' sounds into one buffer, keeping a voice per pid between calls. Each render
 * marks the voices it hears and erases the rest at the end. The sum is not clamped: two tones of
 * level 0.8 can reach 1.6.
 */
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
        // Compares specs, not file contents: a WAV rewritten under the same path goes on playing
        // as first loaded.
        if (!voice.source || !(voice.spec == *input.sound)) {
            voice.spec = *input.sound;
            voice.source = SoundSource::make(voice.spec);
        }
        voice.heard = true;
        if (!input.weights || channels > input.weights->size()) {
            voice.source->addTo(out.data(), frames, channels, sampleRate);
            continue;
        }
        // Rendered once as mono, then spread by weight: with weights 1 and 0, a sample of 0.5 adds
        // 0.5 to the left and nothing to the right.
        voiceSamples_.assign(frames, 0.0F);
        voice.source->addTo(voiceSamples_.data(), frames, 1, sampleRate);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                out[std::size_t{frame} * channels + channel] +=
                    (*input.weights)[channel] * voiceSamples_[frame];
            }
        }
    }
    std::erase_if(voices_, [](const auto& entry) { return !entry.second.heard; });
}

}  // namespace sim

#include "core_audio/tap_audio.h"

namespace sim::ca {

void renderTapCycle(Tap& tap, const std::vector<ProcessObject>& processes, bool permitted,
                    std::uint32_t frames, std::vector<float>& out) {
    const StreamFormat& format = tap.format;
    if (!permitted) {
        out.assign(std::size_t{frames} * format.channels, 0.0F);
        return;
    }
    std::vector<TapMixer::Input> inputs;
    for (const auto& process : processes) {
        // Silence adds nothing to the mix: only sounding processes cost work in a cycle.
        if (!process.spec.runningOutput || process.spec.sound.kind == SoundSpec::Kind::silence) {
            continue;
        }
        const bool isListed = tap.listed.contains(process.id);
        if (isListed == tap.description.exclusive) {
            continue;
        }
        inputs.push_back({process.pid, &process.spec.sound});
    }
    tap.mixer.render(inputs, frames, format.channels, format.sampleRate, out);
}

}  // namespace sim::ca

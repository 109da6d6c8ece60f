/*
 * Works out what one tap hears in one IO cycle. Each sounding process that the tap takes in
 * becomes a mixer input, weighted for left and right by the device channels its sound plays on,
 * and the tap's own mixer turns these inputs into frames.
 */
#include "core_audio/tap_audio.h"

#include <algorithm>

namespace sim::core_audio {

std::optional<std::array<float, 2>> tapChannelWeights(
    const std::vector<std::uint32_t>& soundChannels, std::uint32_t deviceChannels,
    std::uint32_t tapChannels) {
    // No channel list, or a device without channels, means no weighting, the same answer as full
    // weight on both sides.
    if (soundChannels.empty() || deviceChannels == 0) {
        return std::nullopt;
    }
    auto plays = [&](std::uint32_t channel) {
        return std::find(soundChannels.begin(), soundChannels.end(), channel) !=
               soundChannels.end();
    };
    // The share of the device channels of one parity (or of all, for `step` 1) that carry the
    // sound.
    auto share = [&](std::uint32_t first, std::uint32_t step) {
        std::uint32_t carrying = 0;
        std::uint32_t all = 0;
        for (std::uint32_t channel = first; channel < deviceChannels; channel += step) {
            ++all;
            carrying += plays(channel) ? 1 : 0;
        }
        return all == 0 ? 0.0F : static_cast<float>(carrying) / static_cast<float>(all);
    };
    std::array<float, 2> weights{};
    if (tapChannels == 1) {
        weights[0] = weights[1] = share(0, 1);
    } else if (deviceChannels == 1) {
        // The stereo split would find no odd channel here and leave the right side at 0.
        weights[0] = weights[1] = share(0, 1);
    } else {
        // A sound on channel 0 of a two-channel device gives {1, 0} here, while a mono tap gets
        // 1/2 on both.
        weights = {share(0, 2), share(1, 2)};
    }
    if (weights[0] == 1.0F && weights[1] == 1.0F) {
        return std::nullopt;
    }
    return weights;
}

void renderTapCycle(Tap& tap, const std::vector<ProcessObject>& processes, bool audible,
                    std::uint32_t frames, double sampleRate, std::uint32_t deviceChannels,
                    std::vector<float>& out) {
    const std::uint32_t channels = tap.format.channels;
    if (!audible || tap.silentForLife) {
        out.assign(std::size_t{frames} * channels, 0.0F);
        return;
    }
    std::vector<TapMixer::Input> inputs;
    for (const auto& process : processes) {
        // Silence adds nothing to the mix: only sounding processes cost work in a cycle.
        if (!process.spec.runningOutput || process.spec.sound.kind == SoundSpec::Kind::silence) {
            continue;
        }
        const bool isListed = tap.listed.contains(process.id);
        // Skips a listed process of an exclusive tap and an unlisted one of any other tap.
        if (isListed == tap.description.exclusive) {
            continue;
        }
        inputs.push_back(
            {process.pid, &process.spec.sound,
             tapChannelWeights(process.spec.sound.channels, deviceChannels, channels)});
    }
    tap.mixer.render(inputs, frames, channels, sampleRate, out);
}

}  // namespace sim::core_audio

#include "av_audio/sample_conversion.h"

#include <span>

namespace avaudio::simulated {

namespace {

// Selects of values, not std::min and std::max (which select references): the loops over
// these then vectorize. NaN fails every comparison, so it passes the limits and is caught last.
float clampFloat(float x, float low, float high) {
    const float belowHigh = x > high ? high : x;
    const float inRange = belowHigh < low ? low : belowHigh;
    return inRange == inRange ? inRange : 0.0F;
}

float sampleValue(float x) {
    return clampFloat(x, -floatInputLimit, floatInputLimit);
}
float sampleValue(std::int16_t x) {
    return static_cast<float>(x) * (1.0F / 32768.0F);
}
float sampleValue(std::int32_t x) {
    return static_cast<float>(x) * (1.0F / 2147483648.0F);
}

template <typename Sample>
void mix(const PcmLayout& layout, std::span<const coreaudio::AudioBuffer> buffers,
         std::uint32_t first, std::uint32_t count, float* out) {
    const std::size_t channels = layout.channels;
    const float scale = 1.0F / static_cast<float>(channels);
    if (layout.interleaved) {
        const Sample* in = static_cast<const Sample*>(buffers[0].mData) + first * channels;
        if (channels == 1) {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = sampleValue(in[i]);
            }
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            float sum = 0.0F;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += sampleValue(in[i * channels + c]);
            }
            out[i] = sum * scale;
        }
        return;
    }
    // One buffer per channel: a pass per channel keeps each read sequential.
    for (std::size_t c = 0; c < channels; ++c) {
        const Sample* in = static_cast<const Sample*>(buffers[c].mData) + first;
        if (c == 0) {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = sampleValue(in[i]);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] += sampleValue(in[i]);
            }
        }
    }
    if (channels > 1) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] *= scale;
        }
    }
}

}  // namespace

void mixToMono(const PcmLayout& layout, const AudioBufferList& list, std::uint32_t first,
               std::uint32_t count, float* out) {
    const auto buffers = coreaudio::buffersOf(list);
    switch (layout.kind) {
        case SampleKind::float32:
            mix<float>(layout, buffers, first, count, out);
            break;
        case SampleKind::int16:
            mix<std::int16_t>(layout, buffers, first, count, out);
            break;
        case SampleKind::int32:
            mix<std::int32_t>(layout, buffers, first, count, out);
            break;
    }
}

void floatToInt16(const float* in, std::size_t count, std::int16_t* out) {
    // Adding and taking away 1.5 x 2^23 leaves a float of that size no bits below the point, so
    // the floating-point unit rounds it there, to nearest with ties to even, exactly as lrint
    // would for |x| <= 2^22; unlike lrint it needs no call and lets the loop vectorize.
    constexpr float roundingBias = 12582912.0F;
    for (std::size_t i = 0; i < count; ++i) {
        const float clamped = clampFloat(in[i] * 32768.0F, -32768.0F, 32767.0F);
        out[i] = static_cast<std::int16_t>((clamped + roundingBias) - roundingBias);
    }
}

}  // namespace avaudio::simulated

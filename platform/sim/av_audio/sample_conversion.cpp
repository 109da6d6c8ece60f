#include "av_audio/sample_conversion.h"

#include <cmath>
#include <span>

namespace avaudio::sim {

namespace {

float sampleValue(float x) {
    if (x >= -floatInputLimit && x <= floatInputLimit) {
        return x;
    }
    if (x > floatInputLimit) {
        return floatInputLimit;
    }
    return x < -floatInputLimit ? -floatInputLimit : 0.0F;  // the last case is NaN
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
    for (std::size_t i = 0; i < count; ++i) {
        const float scaled = in[i] * 32768.0F;
        if (scaled >= 32767.0F) {
            out[i] = 32767;
        } else if (scaled <= -32768.0F) {
            out[i] = -32768;
        } else if (scaled == scaled) {
            out[i] = static_cast<std::int16_t>(std::lrint(scaled));
        } else {
            out[i] = 0;
        }
    }
}

}  // namespace avaudio::sim

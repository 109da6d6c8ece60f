// The sample arithmetic of the converter: any accepted input down to one channel of floats, and
// floats to 16-bit integers. Pure functions on caller memory; they allocate nothing, so they run
// on the converting thread inside its steady state.
#pragma once

#include "av_audio/pcm_layout.h"

#include <cstddef>
#include <cstdint>

namespace avaudio::simulated {

// Float input is held to this magnitude (18 dB over full scale) before it is mixed, so that a
// stray huge value cannot overflow the sum, and NaN is read as silence: one bad sample must not
// poison the resampler's history for the rest of the stream.
inline constexpr float floatInputLimit = 8.0F;

// Frames [first, first + count) of `list` (laid out as `layout` says) as one channel: the
// average of all channels, so that sound in any one channel survives at its share of the mix.
// Integers are scaled so that full scale is 1.0 (-32768 -> -1.0). The caller has checked that
// the list holds those frames.
void mixToMono(const PcmLayout& layout, const AudioBufferList& list, std::uint32_t first,
               std::uint32_t count, float* out);

// Floats (full scale 1.0) to 16-bit samples: scaled by 32768, rounded to the nearest integer
// (ties to even, the default rounding of the floating-point unit), and clamped to
// [-32768, 32767], so that a full-scale or louder sample stays at full scale instead of
// wrapping to the opposite sign. NaN becomes 0.
void floatToInt16(const float* in, std::size_t count, std::int16_t* out);

}  // namespace avaudio::simulated

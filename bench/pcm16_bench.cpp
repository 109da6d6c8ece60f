// pcm16 on one 1024-frame sample buffer against a bare loop over the same floats in the same
// run: clamp, scale, round half away from zero into a preallocated array. The difference is
// what the conversion adds around the arithmetic (the format checks, the two buffer-list calls,
// the list block, the output bytes and the references). The stereo case averages two planar
// channels in both.
#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/sck/pcm16.h"
#include "drained_output.h"
#include "support/sample_buffers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr std::size_t frames = 1024;

// A tone at -1.6 dB over full scale, so that some samples are clamped as in loud audio.
std::vector<float> tone(float phase) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = 1.2F * std::sin(phase + 0.05F * static_cast<float>(i));
    }
    return samples;
}

inline std::int16_t referenceSample(float value) {
    const float clamped = std::clamp(value, -1.0F, 1.0F);
    const double scaled = clamped * tovrin::audiotap::int16Scale;
    return static_cast<std::int16_t>(scaled + std::copysign(0.5, scaled));
}

void referenceMono(benchmark::State& state) {
    const auto samples = tone(0.0F);
    std::vector<std::int16_t> out(frames);
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = referenceSample(samples[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

void pcm16Mono(benchmark::State& state) {
    const tovrin_test::SampleBuffer buffer(tovrin_test::monoSpec(tone(0.0F)));
    for (auto _ : state) {
        auto bytes = tovrin::audiotap::pcm16(buffer.get());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

void referencePlanarStereo(benchmark::State& state) {
    const auto left = tone(0.0F);
    const auto right = tone(1.0F);
    std::vector<std::int16_t> out(frames);
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = referenceSample((left[i] + right[i]) / 2.0F);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

void pcm16PlanarStereo(benchmark::State& state) {
    tovrin_test::SampleSpec spec;
    spec.frames = frames;
    spec.buffers = std::vector<coremedia::CMAudioBufferContents>{
        {1, tovrin_test::floatBytes(tone(0.0F))}, {1, tovrin_test::floatBytes(tone(1.0F))}};
    const tovrin_test::SampleBuffer buffer(spec);
    for (auto _ : state) {
        auto bytes = tovrin::audiotap::pcm16(buffer.get());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

// The whole path of one stream buffer, as the sample queue runs it: the conversion, the time
// stamp and the frame written to standard output, a pipe that another thread drains. Its rate
// in seconds of audio per second is the multiple of real time on one core.
void sckPath(benchmark::State& state) {
    const tovrin_test::SampleBuffer buffer(tovrin_test::monoSpec(tone(0.0F)));
    tovrin_bench::DrainedStandardOutput output;
    for (auto _ : state) {
        const auto bytes = tovrin::audiotap::pcm16(buffer.get());
        const double seconds = coremedia::CMTimeGetSeconds(
            coremedia::CMSampleBufferGetPresentationTimeStamp(buffer.get()));
        tovrin::audiotap::writeFrame(seconds * tovrin::audiotap::millisecondsPerSecond,
                                     std::as_bytes(std::span(*bytes)));
    }
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations() * frames) / tovrin::audiotap::targetSampleRate,
        benchmark::Counter::kIsRate);
}

}  // namespace

// Grouped for bench/ratios.mjs: each "<group>/pcm16" against its "<group>/reference".
BENCHMARK(referenceMono)->Name("mono/reference");
BENCHMARK(pcm16Mono)->Name("mono/pcm16");
BENCHMARK(referencePlanarStereo)->Name("planarStereo/reference");
BENCHMARK(pcm16PlanarStereo)->Name("planarStereo/pcm16");
BENCHMARK(sckPath)->Name("sckPath")->UseRealTime();

BENCHMARK_MAIN();

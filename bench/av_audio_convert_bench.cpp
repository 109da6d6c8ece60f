// The converter of the platform layer against bare libsoxr doing the same conversion (48 kHz
// mono float -> 16 kHz 16-bit, high quality, the same 1024-point transforms, libsoxr's own
// undithered conversion to 16-bit), 512 input frames a pull as the audio server delivers them.
// Throughput is of input bytes; the "realtime" counter is seconds of audio converted per
// second, that is the multiple of real time on one core.
#include <platform/av_audio.h>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using namespace avaudio;

constexpr double inputRate = 48000;
constexpr std::uint32_t pullFrames = 512;
// The capture's output room: the converted input and 32 frames.
constexpr std::uint32_t outputFrames = 171 + 32;

// One pull of a tone with a little noise, given again on every pull: libsoxr's work does not
// depend on what the samples hold.
std::vector<float> programme() {
    std::vector<float> samples(pullFrames);
    std::srand(1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double tone =
            0.4 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / inputRate);
        const double noise = 0.05 * (std::rand() / double{RAND_MAX} - 0.5);
        samples[i] = static_cast<float>(tone + noise);
    }
    return samples;
}

// Larger than the last-level cache of the machines we measure on (16 MiB), so that writing it
// leaves none of the converter's tables, state or code in any cache.
constexpr std::size_t evictionBytes = 32 * 1024 * 1024;
// A sweep takes milliseconds, so the cold cases run a fixed number of pulls rather than for a
// second of timed work.
constexpr benchmark::IterationCount coldPulls = 300;

// A capture converts one pull every 10.7 ms, and what runs in between (the transport, other
// processes) takes its caches. The cold cases sweep the caches between pulls, outside the
// timing, to show what one pull costs as the capture pays it rather than in a tight loop.
void evictCaches(benchmark::State& state, std::vector<char>& sweep) {
    state.PauseTiming();
    std::memset(sweep.data(), static_cast<int>(sweep[0]) + 1, sweep.size());
    benchmark::DoNotOptimize(sweep.data());
    state.ResumeTiming();
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * pullFrames * sizeof(float));
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pullFrames / inputRate,
                           benchmark::Counter::kIsRate);
}

soxr_t bareSoxr(unsigned log2DftSize) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    soxr_io_spec_t undithered = io;
    undithered.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (log2DftSize != 0) {
        runtime.log2_min_dft_size = log2DftSize;
        runtime.log2_large_dft_size = log2DftSize;
    }
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(inputRate, 16000, 1, &error, &undithered, &quality, &runtime);
    if (error != nullptr) {
        std::abort();
    }
    return resampler;
}

// libsoxr's defaults let its transforms grow to 2^17 points: cheaper, but the output then
// trails the input by up to 37 ms. Shown for the cost of the converter's choice.
void soxr(benchmark::State& state) {
    const auto input = programme();
    soxr_t resampler = bareSoxr(static_cast<unsigned>(state.range(0)));
    std::vector<std::int16_t> output(outputFrames);
    std::vector<char> sweep(state.range(1) != 0 ? evictionBytes : 1);
    for (auto _ : state) {
        if (state.range(1) != 0) {
            evictCaches(state, sweep);
        }
        std::size_t done = 0;
        soxr_process(resampler, input.data(), pullFrames, nullptr, output.data(), output.size(),
                     &done);
        benchmark::DoNotOptimize(output.data());
    }
    soxr_delete(resampler);
    finish(state);
}

struct Pull {
    AVAudioFormatPtr format = AVAudioFormat::initWithCommonFormat(
        AVAudioCommonFormat::AVAudioPCMFormatFloat32, inputRate, 1, false);
    AVAudioFormatPtr target = AVAudioFormat::initWithCommonFormat(
        AVAudioCommonFormat::AVAudioPCMFormatInt16, 16000, 1, true);
    AVAudioConverterPtr converter = AVAudioConverter::initFromFormat(format, target);
    std::vector<float> input = programme();
    coreaudio::AudioBufferList list;
    AVAudioPCMBufferPtr buffer;
    bool consumed = false;
    AVAudioConverterInputBlock block = [this](AVAudioPacketCount,
                                              AVAudioConverterInputStatus* status) {
        if (consumed) {
            *status = AVAudioConverterInputStatus::AVAudioConverterInputStatus_NoDataNow;
            return AVAudioPCMBufferPtr();
        }
        consumed = true;
        *status = AVAudioConverterInputStatus::AVAudioConverterInputStatus_HaveData;
        return buffer;
    };

    // The IO cycle's list, as the audio server hands it over.
    Pull() {
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, pullFrames * sizeof(float), input.data()};
    }
    void convert(AVAudioPCMBuffer& output) {
        consumed = false;
        if (converter->convertToBuffer(output, nullptr, block) ==
            AVAudioConverterOutputStatus::AVAudioConverterOutputStatus_Error) {
            std::abort();
        }
    }
};

// The conversion alone: the input wrapped and the output buffer made once.
void converter(benchmark::State& state) {
    Pull pull;
    pull.buffer = AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(pull.format, &pull.list);
    const auto output = AVAudioPCMBuffer::initWithPCMFormat(pull.target, outputFrames);
    for (auto _ : state) {
        pull.convert(*output);
        benchmark::DoNotOptimize(output->int16ChannelData()[0]);
    }
    finish(state);
}

// As the capture converts: each pull wraps its list and makes its own output buffer.
void converterWithBuffers(benchmark::State& state) {
    Pull pull;
    std::vector<char> sweep(state.range(0) != 0 ? evictionBytes : 1);
    for (auto _ : state) {
        if (state.range(0) != 0) {
            evictCaches(state, sweep);
        }
        pull.buffer = AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(pull.format, &pull.list);
        const auto output = AVAudioPCMBuffer::initWithPCMFormat(pull.target, outputFrames);
        pull.convert(*output);
        benchmark::DoNotOptimize(output->int16ChannelData()[0]);
    }
    finish(state);
}

BENCHMARK(soxr)->Name("av_audio_convert/reference_bare_soxr_512")->Args({10, 0})->MinTime(1.0);
BENCHMARK(soxr)
    ->Name("av_audio_convert/bare_soxr_default_transforms_512")
    ->Args({0, 0})
    ->MinTime(1.0);
BENCHMARK(soxr)->Name("av_audio_convert/bare_soxr_512_cold")->Args({10, 1})->Iterations(coldPulls);
BENCHMARK(converter)->Name("av_audio_convert/converter_512")->MinTime(1.0);
BENCHMARK(converterWithBuffers)
    ->Name("av_audio_convert/converter_wrap_and_output_512")
    ->Arg(0)
    ->MinTime(1.0);
BENCHMARK(converterWithBuffers)
    ->Name("av_audio_convert/converter_wrap_and_output_512_cold")
    ->Arg(1)
    ->Iterations(coldPulls);

}  // namespace

BENCHMARK_MAIN();

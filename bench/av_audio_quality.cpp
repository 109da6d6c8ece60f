// What the platform layer's converter does to the sound, measured through its public interface
// the way the capture drives it (512-frame pulls, output room of the converted input plus 32
// frames), for 48 kHz and 44.1 kHz mono float input:
//
// - alias rejection: a 10 kHz tone and a 997 Hz tone of the same level go in together; 10 kHz
//   is above the 8 kHz that 16 kHz can hold and folds to 6 kHz. The figure is how far the 6 kHz
//   alias lies below the 997 Hz tone. The same measurement without the 10 kHz tone gives the
//   floor that 16-bit output allows; a figure at the floor means "at least this much". Also the
//   worst alias of tones from 8.5 to 22 kHz.
// - passband: the gain of single tones from 100 Hz to 7 kHz.
// - delay: where an impulse comes out, against where its time says it belongs; and how far the
//   output trails the input right after each pull, over a minute of pulls.
//
// Usage: av_audio_quality (no arguments); prints one table per input rate.
#include <platform/av_audio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

namespace {

using namespace avaudio;

constexpr double outputRate = 16000;
constexpr std::uint32_t pullFrames = 512;

AVAudioFormatPtr inputFormat(double rate) {
    return AVAudioFormat::initWithCommonFormat(AVAudioCommonFormat::AVAudioPCMFormatFloat32, rate,
                                               1, true);
}

struct Run {
    std::vector<std::int16_t> output;
    double meanLagMs = 0;
    double maxLagMs = 0;
};

// The signal through a new converter in capture pulls, then the end of the stream, so that the
// output holds all of it.
Run convert(double rate, const std::vector<float>& signal) {
    const auto format = inputFormat(rate);
    const auto target = AVAudioFormat::initWithCommonFormat(
        AVAudioCommonFormat::AVAudioPCMFormatInt16, outputRate, 1, true);
    const auto converter = AVAudioConverter::initFromFormat(format, target);
    const auto capacity =
        static_cast<AVAudioFrameCount>(std::ceil(pullFrames * outputRate / rate) + 32);
    Run run;
    const auto take = [&](const AVAudioPCMBuffer& output) {
        const std::int16_t* samples = output.int16ChannelData()[0];
        run.output.insert(run.output.end(), samples, samples + output.frameLength());
    };
    double lagSum = 0;
    std::size_t pulls = 0;
    for (std::size_t first = 0; first + pullFrames <= signal.size(); first += pullFrames) {
        coreaudio::AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, pullFrames * sizeof(float),
                            const_cast<float*>(signal.data() + first)};
        const auto input = AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(format, &list);
        const auto output = AVAudioPCMBuffer::initWithPCMFormat(target, capacity);
        bool consumed = false;
        converter->convertToBuffer(
            *output, nullptr, [&](AVAudioPacketCount, AVAudioConverterInputStatus* status) {
                *status = consumed
                              ? AVAudioConverterInputStatus::AVAudioConverterInputStatus_NoDataNow
                              : AVAudioConverterInputStatus::AVAudioConverterInputStatus_HaveData;
                const bool give = !consumed;
                consumed = true;
                return give ? input : nullptr;
            });
        take(*output);
        const double due = static_cast<double>(first + pullFrames) * outputRate / rate;
        const double lagMs = (due - static_cast<double>(run.output.size())) / outputRate * 1000;
        // The first 100 ms fill the filter; after that the lag is the converter's steady one.
        if (static_cast<double>(first) > rate / 10) {
            lagSum += lagMs;
            ++pulls;
            run.maxLagMs = std::max(run.maxLagMs, lagMs);
        }
    }
    run.meanLagMs = pulls > 0 ? lagSum / static_cast<double>(pulls) : 0;
    AVAudioConverterOutputStatus status;
    do {
        const auto output = AVAudioPCMBuffer::initWithPCMFormat(target, 4096);
        status = converter->convertToBuffer(
            *output, nullptr, [](AVAudioPacketCount, AVAudioConverterInputStatus* inputStatus) {
                *inputStatus = AVAudioConverterInputStatus::AVAudioConverterInputStatus_EndOfStream;
                return AVAudioPCMBufferPtr();
            });
        take(*output);
    } while (status == AVAudioConverterOutputStatus::AVAudioConverterOutputStatus_HaveData);
    return run;
}

std::vector<float> tones(double rate, double seconds, std::initializer_list<double> hz,
                         double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double sum = 0;
        for (const double f : hz) {
            sum += amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / rate);
        }
        samples[i] = static_cast<float>(sum);
    }
    return samples;
}

// Least-squares amplitude (full scale 1.0) of the component at `hz` over one second of output
// from 0.25 s on, past the filter's start: whole periods for whole-hertz tones.
double amplitude(const std::vector<std::int16_t>& output, double hz) {
    const std::span<const std::int16_t> window(output.data() + 4000, 16000);
    double s = 0;
    double c = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / outputRate;
        s += window[i] * std::sin(phase);
        c += window[i] * std::cos(phase);
    }
    return std::hypot(s, c) * 2 / static_cast<double>(window.size()) / 32768;
}

double decibels(double ratio) {
    return 20 * std::log10(ratio);
}

double aliasOf(double hz) {
    return std::abs(hz - outputRate * std::round(hz / outputRate));
}

void measure(double rate) {
    std::printf("%.0f Hz mono float -> 16000 Hz mono 16-bit\n", rate);
    constexpr double reference = 997;

    const auto withAlias = convert(rate, tones(rate, 1.5, {reference, 10000}, 0.25)).output;
    const auto alone = convert(rate, tones(rate, 1.5, {reference}, 0.25)).output;
    const double rejection =
        decibels(amplitude(withAlias, reference) / amplitude(withAlias, aliasOf(10000)));
    const double floor = decibels(amplitude(alone, reference) / amplitude(alone, aliasOf(10000)));
    // Within 6 dB of the floor the alias cannot be told from the output's own rounding.
    if (rejection > floor - 6) {
        std::printf(
            "  alias rejection, 10 kHz (folds to 6 kHz): at the 16-bit floor, at least "
            "%.1f dB (measured %.1f dB)\n",
            std::min(rejection, floor) - 6, rejection);
    } else {
        std::printf("  alias rejection, 10 kHz (folds to 6 kHz): %.1f dB (16-bit floor %.1f dB)\n",
                    rejection, floor);
    }

    double worst = 1e9;
    double worstHz = 0;
    for (double hz = 8500; hz <= std::min(22000.0, rate / 2 - 500); hz += 500) {
        if (aliasOf(hz) < 100) {
            continue;  // folds onto the bottom of the band, where one second holds no period
        }
        const auto output = convert(rate, tones(rate, 1.5, {reference, hz}, 0.25)).output;
        const double r = decibels(amplitude(output, reference) / amplitude(output, aliasOf(hz)));
        if (r < worst) {
            worst = r;
            worstHz = hz;
        }
    }
    std::printf("  worst alias rejection, 8.5-%.0f kHz: %.1f dB at %.0f Hz\n",
                std::min(22000.0, rate / 2 - 500) / 1000, worst, worstHz);

    double low = 1e9;
    double high = -1e9;
    double lowHz = 0;
    double highHz = 0;
    std::vector<double> frequencies{100, 200, 300, 500, 700};
    for (double hz = 1000; hz <= 7000; hz += 250) {
        frequencies.push_back(hz);
    }
    for (const double hz : frequencies) {
        const double gain =
            decibels(amplitude(convert(rate, tones(rate, 1.5, {hz}, 0.5)).output, hz) / 0.5);
        if (gain < low) {
            low = gain;
            lowHz = hz;
        }
        if (gain > high) {
            high = gain;
            highHz = hz;
        }
    }
    std::printf("  passband 100 Hz-7 kHz (%zu tones): %+.4f dB at %.0f Hz to %+.4f dB at %.0f Hz\n",
                frequencies.size(), low, lowHz, high, highHz);

    // An impulse at 0.5 s: its peak belongs at output sample 8000.
    std::vector<float> impulse(static_cast<std::size_t>(rate), 0.0F);
    impulse[static_cast<std::size_t>(rate / 2)] = 1.0F;
    const auto output = convert(rate, impulse).output;
    const auto peak = static_cast<std::size_t>(
        std::max_element(output.begin(), output.end(),
                         [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); }) -
        output.begin());
    // The peak between samples, from a parabola through the three around it.
    const double y0 = output[peak - 1];
    const double y1 = output[peak];
    const double y2 = output[peak + 1];
    const double offset = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    std::printf("  impulse position in the output: %+.3f ms from its time\n",
                (static_cast<double>(peak) + offset - outputRate / 2) / outputRate * 1000);

    const Run minute = convert(rate, tones(rate, 60, {reference}, 0.25));
    std::printf("  output behind input after each pull, 60 s: mean %.2f ms, max %.2f ms\n\n",
                minute.meanLagMs, minute.maxLagMs);
}

}  // namespace

int main() {
    measure(48000);
    measure(44100);
    return 0;
}

/*
 * Generates the sound of one simulated process, cycle by cycle, by adding samples to a buffer that
 * may already hold other sounds. SoundSource::make picks the generator from the spec, and WAV
 * files come parsed from the shared SoundFiles cache. Each generator that makes sound carries its
 * own position from one addTo call to the next, so one instance must serve one continuous stream;
 * a second listener needs its own.
 */
#include "sound_source.h"

#include "sound_files.h"

#include <cmath>
#include <iostream>
#include <numbers>

namespace sim {
namespace {

class Silence final : public SoundSource {
  public:
    // Sources add to a mix, so leaving the buffer untouched is silence.
    void addTo(float*, std::uint32_t, std::uint32_t, double) override {}
};

class Tone final : public SoundSource {
  public:
    Tone(double frequencyHz, double level) : frequencyHz_(frequencyHz), level_(level) {}

    void addTo(float* out, std::uint32_t frames, std::uint32_t channels,
               double sampleRate) override {
        // Radians per frame: 440 Hz at 48000 frames per second gives about 0.0576, a full cycle
        // every 109 frames or so.
        const double step = 2.0 * std::numbers::pi * frequencyHz_ / sampleRate;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            const auto sample = static_cast<float>(level_ * std::sin(phase_));
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                out[frame * channels + channel] += sample;
            }
            phase_ += step;
        }
        // Kept small so that the sine's argument never loses precision over a long run.
        phase_ = std::fmod(phase_, 2.0 * std::numbers::pi);
    }

  private:
    double frequencyHz_;
    double level_;
    double phase_ = 0;
};

class Noise final : public SoundSource {
  public:
    explicit Noise(double level) : level_(static_cast<float>(level)) {}

    // One signal on every channel, like the other sounds, so that a mono tap hears the same
    // level as each channel of a stereo one.
    void addTo(float* out, std::uint32_t frames, std::uint32_t channels, double) override {
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // xorshift64: cheap, and white enough for a level measurement.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            // The top 24 bits, which a float holds exactly, give 0 to 16777215; divided by 8388608
            // that is 0 to just under 2, so unit runs from -1 to just under 1.
            const float unit =
                static_cast<float>(state_ >> 40) / static_cast<float>(1u << 23) - 1.0f;
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                out[frame * channels + channel] += level_ * unit;
            }
        }
    }

  private:
    float level_;
    // Must not be zero, since xorshift would then yield zero forever. The fixed start makes each
    // Noise repeat the same sequence from run to run.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Loops the file, resampled linearly to the device's rate.
class WavLoop final : public SoundSource {
  public:
    WavLoop(std::shared_ptr<const WavFile> file, double level)
        : file_(std::move(file)), level_(static_cast<float>(level)) {}

    void addTo(float* out, std::uint32_t frames, std::uint32_t channels,
               double sampleRate) override {
        const auto& samples = file_->samples();
        const std::size_t fileFrames = file_->frames();
        const std::uint32_t fileChannels = file_->channels();
        // File frames per output frame: a 44100 Hz file on a 48000 Hz device advances 0.91875 of a
        // frame each time.
        const double step = file_->sampleRate() / sampleRate;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            const auto index = static_cast<std::size_t>(position_);
            const auto fraction = static_cast<float>(position_ - static_cast<double>(index));
            // The last frame blends into the first, so the loop has no gap at its seam and no read
            // goes past the samples. With position 2.25, the result is three quarters of frame 2
            // and one quarter of frame 3.
            const std::size_t next = index + 1 == fileFrames ? 0 : index + 1;
            auto at = [&](std::size_t f, std::uint32_t c) { return samples[f * fileChannels + c]; };
            auto sampleOf = [&](std::uint32_t c) {
                return at(index, c) + fraction * (at(next, c) - at(index, c));
            };
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                float value;
                if (channels == 1 && fileChannels > 1) {
                    // A mono output takes the mean of the file's first two channels; further ones
                    // are not heard.
                    value = 0.5f * (sampleOf(0) + sampleOf(1));
                } else {
                    // Output channels beyond the file's repeat its last one, so a mono file sounds
                    // on both sides of a stereo output.
                    value = sampleOf(channel < fileChannels ? channel : fileChannels - 1);
                }
                out[frame * channels + channel] += level_ * value;
            }
            position_ += step;
            if (position_ >= static_cast<double>(fileFrames)) {
                // Subtracting, rather than resetting to zero, keeps the fraction: in a 100-frame
                // file, 100.41875 becomes 0.41875 and the pitch stays even across the seam.
                position_ -= static_cast<double>(fileFrames);
            }
        }
    }

  private:
    std::shared_ptr<const WavFile> file_;
    float level_;
    double position_ = 0;
};

std::shared_ptr<const WavFile> playableWav(const std::string& path) {
    std::string error;
    auto file = SoundFiles::shared().get(path, error);
    if (!file) {
        // The world's check read it; it has changed since.
        std::cerr << "tovrin-sim: " << error << "; the process plays silence\n";
    }
    return file;
}

}  // namespace

std::unique_ptr<SoundSource> SoundSource::make(const SoundSpec& spec) {
    switch (spec.kind) {
        case SoundSpec::Kind::tone:
            return std::make_unique<Tone>(spec.frequencyHz, spec.level);
        case SoundSpec::Kind::noise:
            return std::make_unique<Noise>(spec.level);
        case SoundSpec::Kind::wav:
            // A null file falls through to Silence, so callers get a usable source for a WAV that
            // has become unreadable.
            if (auto file = playableWav(spec.wavPath)) {
                return std::make_unique<WavLoop>(std::move(file), spec.level);
            }
            return std::make_unique<Silence>();
        case SoundSpec::Kind::silence:
            break;
    }
    return std::make_unique<Silence>();
}

}  // namespace sim

// A tiny reader of RIFF WAVE files: 16-bit integer and 32-bit float PCM, any channel count up to
// eight. The simulated processes play such files as their sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class WavFile {
  public:
    // Reads and checks only the header: whether `load` would succeed, and why not.
    static bool probe(const std::string& path, std::string& error);
    // The whole file, samples converted to float in -1..1, interleaved.
    static std::shared_ptr<const WavFile> load(const std::string& path, std::string& error);
    // The same from bytes already in memory.
    static std::shared_ptr<const WavFile> parse(std::string_view bytes, bool headerOnly,
                                                std::string& error);

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return channels_; }
    std::size_t frames() const { return channels_ == 0 ? 0 : samples_.size() / channels_; }
    const std::vector<float>& samples() const { return samples_; }

  private:
    double sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    std::vector<float> samples_;
};

}  // namespace sim

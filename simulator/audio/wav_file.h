// A tiny reader of RIFF WAVE files: 16-bit integer and 32-bit float PCM, any channel count up to
// eight. The simulated processes play such files as their sound.
#pragma once

#include "world/bounded_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class WavFile {
  public:
    // The whole file, samples converted to float in -1..1, interleaved. Only a regular file of
    // at most limits::maxSoundFileBytes is read; `identity` tells which version of it was.
    static std::shared_ptr<const WavFile> load(const std::string& path, std::string& error,
                                               FileIdentity* identity = nullptr);
    // The same from bytes already in memory; with headerOnly, the format without the samples.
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

// The converter behind AVAudioConverter: any PCM format that a buffer can hold, to one channel
// of 16-bit integers at any rate within reach. Channels are averaged, the rate is converted by
// libsoxr, floats become 16-bit samples last. Used by one thread at a time (the capture's IO
// queue); nothing here is shared.
#pragma once

#include "av_audio/mono_resampler.h"
#include "av_audio/pcm_layout.h"
#include "platform/av_audio.h"

#include <memory>
#include <vector>

namespace avaudio::simulated {

class PcmConverter final : public AVAudioConverter {
  public:
    // Null for a pair it cannot convert: an input a buffer cannot hold, an output other than
    // one channel of 16-bit integers, or rates more than maxRateRatio apart.
    static AVAudioConverterPtr make(const AVAudioFormatPtr& from, const AVAudioFormatPtr& to);

    // The rate conversion beyond which libsoxr's filters grow unreasonably (or it fails).
    static constexpr double maxRateRatio = 256.0;
    // Input goes through the mixer and the resampler this many frames at a time, so that the
    // scratch buffers are sized once, at construction, whatever the size of an input buffer.
    static constexpr std::size_t chunkFrames = 4096;

    AVAudioConverterOutputStatus convertToBuffer(
        AVAudioPCMBuffer& output, foundation::NSErrorPtr* outError,
        const AVAudioConverterInputBlock& inputBlock) override;
    const AVAudioFormatPtr& inputFormat() const override { return input_; }
    const AVAudioFormatPtr& outputFormat() const override { return output_; }

    PcmConverter(AVAudioFormatPtr from, AVAudioFormatPtr to, const PcmLayout& inputLayout,
                 std::unique_ptr<MonoResampler> resampler);

  private:
    // All of `input` into the resampler, and up to `room` frames of output from it.
    bool feed(const AVAudioPCMBuffer& input, std::int16_t* out, std::size_t room,
              std::size_t* written);
    // Up to `room` frames of output already due (the tail of the stream once it is ending);
    // writes less than `room` only when nothing more is due now.
    bool collect(std::int16_t* out, std::size_t room, std::size_t* written);
    AVAudioPacketCount inputFramesFor(std::size_t outputFrames) const;

    AVAudioFormatPtr input_;
    AVAudioFormatPtr output_;
    PcmLayout inputLayout_;
    std::unique_ptr<MonoResampler> resampler_;
    std::vector<float> mono_;       // one chunk of input, mixed down
    std::vector<float> resampled_;  // one chunk of output, before it becomes 16-bit
    // The last call into the resampler filled all the room it was given, so more output may
    // be due without new input; otherwise asking again would only cost a call.
    bool outputDue_ = false;
    // The input block reported the end of the stream; the filter's tail is being delivered.
    bool ending_ = false;
    // libsoxr failed; the stream cannot go on, and every later conversion is an error.
    bool broken_ = false;
};

}  // namespace avaudio::simulated

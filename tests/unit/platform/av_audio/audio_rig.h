// What the converter tests share: formats as the audio server describes them, buffers filled
// with a signal per channel, the capture's way of driving the converter, and tone measurement.
#pragma once

#include <platform/av_audio.h>

#include <cstdint>
#include <span>
#include <vector>

namespace avaudio_test {

using namespace avaudio;

enum class Samples { float32, int16, int32 };

// A packed, native-endian linear PCM description.
AudioStreamBasicDescription pcmDescription(Samples samples, double rate, std::uint32_t channels,
                                           bool interleaved);
AVAudioFormatPtr pcmFormat(Samples samples, double rate, std::uint32_t channels, bool interleaved);
// The converter's target: 16 kHz, one channel, 16-bit.
AVAudioFormatPtr targetFormat();

// A buffer in `format` whose channel c holds signal[i] * gains[c] (full scale 1.0; integers
// rounded and clamped).
AVAudioPCMBufferPtr bufferOf(const AVAudioFormatPtr& format, std::span<const double> signal,
                             std::span<const double> gains);

// A sine of `amplitude` (full scale 1.0) and `hz` at `rate`, frames [first, first + count).
std::vector<double> sine(double hz, double amplitude, double rate, std::size_t first,
                         std::size_t count);

// The capture's use of the converter on each IO cycle: one input buffer, then NoDataNow; an
// output buffer of ceiling(input frames x ratio) + 32 frames. The output accumulates here.
class CaptureLoop {
  public:
    explicit CaptureLoop(AVAudioConverterPtr converter);

    AVAudioConverterOutputStatus push(const AVAudioPCMBufferPtr& input);
    // The same with an output buffer of `capacity` frames.
    AVAudioConverterOutputStatus push(const AVAudioPCMBufferPtr& input, AVAudioFrameCount capacity);
    // A conversion whose block has nothing now: collects what the converter still holds.
    AVAudioConverterOutputStatus drain(AVAudioFrameCount capacity);
    // Reports the end of the stream and collects the rest, as many conversions as it takes.
    // Returns the status of the last one.
    AVAudioConverterOutputStatus finish();

    const std::vector<std::int16_t>& output() const { return output_; }
    std::size_t lastFrames() const { return lastFrames_; }
    const foundation::NSErrorPtr& lastError() const { return lastError_; }

  private:
    AVAudioConverterOutputStatus convert(AVAudioFrameCount capacity,
                                         const AVAudioConverterInputBlock& block);

    AVAudioConverterPtr converter_;
    std::vector<std::int16_t> output_;
    std::size_t lastFrames_ = 0;
    foundation::NSErrorPtr lastError_;
};

// Amplitude (full scale 1.0) of the component at `hz` in 16-bit samples taken at `rate`: the
// least-squares fit of one sine over the span, which should hold whole periods.
double toneAmplitude(std::span<const std::int16_t> samples, double hz, double rate);

double decibels(double ratio);

}  // namespace avaudio_test

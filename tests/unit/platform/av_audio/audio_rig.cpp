/*
 * Builds the inputs of the converter tests, runs conversions and measures what comes out. A
 * description becomes a format, a format and a signal become a filled buffer, and CaptureLoop
 * passes such buffers to the converter through an input block. Its public calls differ only in
 * what that block answers and how much room the output gets; they all end in convert, which
 * appends the frames to one growing output. toneAmplitude then reads a tone back from 16-bit
 * samples on the same full scale of 1.0 that the signals were made with.
 */
#include "audio_rig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace avaudio_test {

using namespace coreaudio;

// Nothing is validated here, so tests can describe formats that a factory will refuse.
AudioStreamBasicDescription pcmDescription(Samples samples, double rate, std::uint32_t channels,
                                           bool interleaved) {
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags =
        (samples == Samples::float32 ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
        kAudioFormatFlagIsPacked | (interleaved ? 0U : kAudioFormatFlagIsNonInterleaved);
    d.mBitsPerChannel = samples == Samples::int16 ? 16 : 32;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    // Six interleaved 16-bit channels give 2 x 6 = 12 bytes; apart, each buffer has 2 bytes per
    // frame.
    d.mBytesPerFrame = d.mBitsPerChannel / 8 * (interleaved ? channels : 1);
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

// Uses the description factory because 32-bit integers have no common format of their own. Gives
// null when the factory refuses.
AVAudioFormatPtr pcmFormat(Samples samples, double rate, std::uint32_t channels, bool interleaved) {
    const auto d = pcmDescription(samples, rate, channels, interleaved);
    return AVAudioFormat::initWithStreamDescription(&d);
}

AVAudioFormatPtr targetFormat() {
    return AVAudioFormat::initWithCommonFormat(AVAudioCommonFormat::AVAudioPCMFormatInt16, 16000, 1,
                                               true);
}

namespace {

template <typename Sample>
Sample integerSample(double value) {
    // 32768 for 16 bits. The minimum is converted to double before it is negated, since negating
    // it as a 32-bit integer would overflow.
    constexpr double scale = -static_cast<double>(std::numeric_limits<Sample>::min());
    const double scaled = std::round(value * scale);
    // 1.0 scales to 32768 and is clamped to 32767, while -1.0 reaches -32768 exactly. The clamp
    // must come before the cast, as converting an out-of-range double to an integer is undefined.
    return static_cast<Sample>(std::clamp(scaled, -scale, scale - 1));
}

template <typename Sample>
void fill(const AudioBufferList& list, bool interleaved, std::span<const double> signal,
          std::span<const double> gains, Sample (*convert)(double)) {
    const auto buffers = buffersOf(list);
    const std::size_t channels = gains.size();
    for (std::size_t c = 0; c < channels; ++c) {
        // Interleaved channels share buffer 0; otherwise channel c has buffer c to itself.
        auto* data = static_cast<Sample*>(buffers[interleaved ? 0 : c].mData);
        const std::size_t stride = interleaved ? channels : 1;
        const std::size_t offset = interleaved ? c : 0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            // In interleaved stereo, frame 3 of channel 1 lands at 3 x 2 + 1 = 7.
            data[i * stride + offset] = convert(signal[i] * gains[c]);
        }
    }
}

}  // namespace

AVAudioPCMBufferPtr bufferOf(const AVAudioFormatPtr& format, std::span<const double> signal,
                             std::span<const double> gains) {
    auto buffer = AVAudioPCMBuffer::initWithPCMFormat(
        format, static_cast<AVAudioFrameCount>(std::max<std::size_t>(signal.size(), 1)));
    // fill takes its channel count from the gains, so another count would index buffers that do
    // not exist or leave channels unwritten.
    if (!buffer || gains.size() != format->channelCount()) {
        return nullptr;
    }
    const AudioBufferList& list = *buffer->audioBufferList();
    const bool interleaved = format->isInterleaved();
    switch (format->commonFormat()) {
        case AVAudioCommonFormat::AVAudioPCMFormatFloat32:
            // Floats are not clamped, so values beyond full scale pass through as they are.
            fill<float>(list, interleaved, signal, gains,
                        [](double v) { return static_cast<float>(v); });
            break;
        case AVAudioCommonFormat::AVAudioPCMFormatInt16:
            fill<std::int16_t>(list, interleaved, signal, gains, integerSample<std::int16_t>);
            break;
        case AVAudioCommonFormat::AVAudioOtherFormat:  // 32-bit integers
            fill<std::int32_t>(list, interleaved, signal, gains, integerSample<std::int32_t>);
            break;
    }
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(signal.size()));
    return buffer;
}

// The phase comes from the absolute frame number, so a block starting at `first` continues the
// previous one without a jump.
std::vector<double> sine(double hz, double amplitude, double rate, std::size_t first,
                         std::size_t count) {
    std::vector<double> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(first + i) / rate);
    }
    return samples;
}

CaptureLoop::CaptureLoop(AVAudioConverterPtr converter) : converter_(std::move(converter)) {}

AVAudioConverterOutputStatus CaptureLoop::push(const AVAudioPCMBufferPtr& input) {
    const double ratio = converter_->outputFormat()->sampleRate() / input->format()->sampleRate();
    // 512 frames from 48000 to 16000 Hz give 170.67, rounded up to 171, plus 32: room for 203.
    return push(input, static_cast<AVAudioFrameCount>(
                           std::ceil(static_cast<double>(input->frameLength()) * ratio) + 32));
}

AVAudioConverterOutputStatus CaptureLoop::push(const AVAudioPCMBufferPtr& input,
                                               AVAudioFrameCount capacity) {
    // The block may be asked more than once within a conversion; without this flag the same input
    // would be fed in again.
    bool consumed = false;
    return convert(capacity, [&](AVAudioPacketCount, AVAudioConverterInputStatus* status) {
        if (consumed) {
            *status = AVAudioConverterInputStatus::AVAudioConverterInputStatus_NoDataNow;
            return AVAudioPCMBufferPtr();
        }
        consumed = true;
        *status = AVAudioConverterInputStatus::AVAudioConverterInputStatus_HaveData;
        return input;
    });
}

// Does not report the end of the stream, unlike finish.
AVAudioConverterOutputStatus CaptureLoop::drain(AVAudioFrameCount capacity) {
    return convert(capacity, [](AVAudioPacketCount, AVAudioConverterInputStatus* status) {
        *status = AVAudioConverterInputStatus::AVAudioConverterInputStatus_NoDataNow;
        return AVAudioPCMBufferPtr();
    });
}

AVAudioConverterOutputStatus CaptureLoop::finish() {
    AVAudioConverterOutputStatus status;
    // Runs at least once, taking up to 256 frames each time, and stops at any status other than
    // HaveData, errors included.
    do {
        status = convert(256, [](AVAudioPacketCount, AVAudioConverterInputStatus* inputStatus) {
            *inputStatus = AVAudioConverterInputStatus::AVAudioConverterInputStatus_EndOfStream;
            return AVAudioPCMBufferPtr();
        });
    } while (status == AVAudioConverterOutputStatus::AVAudioConverterOutputStatus_HaveData);
    return status;
}

AVAudioConverterOutputStatus CaptureLoop::convert(AVAudioFrameCount capacity,
                                                  const AVAudioConverterInputBlock& block) {
    const auto output = AVAudioPCMBuffer::initWithPCMFormat(converter_->outputFormat(), capacity);
    // Cleared first, so that lastError speaks only of the latest conversion.
    lastError_.reset();
    const auto status = converter_->convertToBuffer(*output, &lastError_, block);
    lastFrames_ = output->frameLength();
    // Only the first channel is read, as 16-bit samples, so the converter's output must be 16-bit,
    // as targetFormat is. Whatever frames were produced are kept, whatever the status.
    const std::int16_t* samples = output->int16ChannelData()[0];
    output_.insert(output_.end(), samples, samples + lastFrames_);
    return status;
}

// Over whole periods, a sine of amplitude A sums to A x n / 2 against its own phase, hence the 2 /
// n; hypot joins both sums, so the phase of the tone does not matter. A peak of 16384 gives 0.5.
// An empty span gives NaN.
double toneAmplitude(std::span<const std::int16_t> samples, double hz, double rate) {
    double sinSum = 0;
    double cosSum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        sinSum += samples[i] * std::sin(phase);
        cosSum += samples[i] * std::cos(phase);
    }
    const double n = static_cast<double>(samples.size());
    return std::hypot(sinSum, cosSum) * 2 / n / 32768.0;
}

// For amplitude ratios, hence 20 and not 10: 0.1 gives -20, and 0 gives minus infinity.
double decibels(double ratio) {
    return 20 * std::log10(ratio);
}

}  // namespace avaudio_test

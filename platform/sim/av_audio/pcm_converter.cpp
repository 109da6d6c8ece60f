#include "av_audio/pcm_converter.h"

#include "av_audio/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace avaudio {

AVAudioConverterPtr AVAudioConverter::initFromFormat(const AVAudioFormatPtr& from,
                                                     const AVAudioFormatPtr& to) {
    return simulated::PcmConverter::make(from, to);
}

namespace simulated {

namespace {

using enum AVAudioConverterOutputStatus;
using enum AVAudioConverterInputStatus;

// The statuses of the system's error domain that a Mac's converter reports.
constexpr std::int64_t paramErr = -50;
constexpr std::int64_t unspecifiedError = platform::fourCharCode("what");

AVAudioConverterOutputStatus fail(foundation::NSErrorPtr* outError, std::int64_t code,
                                  const char* description) {
    if (outError != nullptr) {
        *outError =
            std::make_shared<const foundation::NSError>("NSOSStatusErrorDomain", code, description);
    }
    return AVAudioConverterOutputStatus_Error;
}

}  // namespace

AVAudioConverterPtr PcmConverter::make(const AVAudioFormatPtr& from, const AVAudioFormatPtr& to) {
    if (!from || !to) {
        return nullptr;
    }
    const auto inputLayout = pcmLayoutOf(from->streamDescription());
    const auto outputLayout = pcmLayoutOf(to->streamDescription());
    if (!inputLayout || !outputLayout || outputLayout->kind != SampleKind::int16 ||
        outputLayout->channels != 1) {
        return nullptr;
    }
    const double ratio = from->sampleRate() / to->sampleRate();
    if (!(ratio <= maxRateRatio && ratio >= 1.0 / maxRateRatio)) {
        return nullptr;
    }
    auto resampler = MonoResampler::make(from->sampleRate(), to->sampleRate());
    if (!resampler) {
        return nullptr;
    }
    try {
        return std::make_shared<PcmConverter>(from, to, *inputLayout, std::move(resampler));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PcmConverter::PcmConverter(AVAudioFormatPtr from, AVAudioFormatPtr to, const PcmLayout& inputLayout,
                           std::unique_ptr<MonoResampler> resampler)
    : input_(std::move(from)),
      output_(std::move(to)),
      inputLayout_(inputLayout),
      resampler_(std::move(resampler)),
      mono_(chunkFrames),
      resampled_(chunkFrames) {}

// Runs on the converting thread. Asks the block for input first, every time: the block's
// buffer is valid only during this call, so input is taken into the resampler whenever the
// block has some, even while the resampler still holds output for earlier input (libsoxr
// computes in blocks, so its output comes in bursts that can exceed the room a caller sized
// for one input buffer). Output the buffer has no room for stays inside for the next
// conversion; nothing is flushed unless the block reports the end of the stream.
AVAudioConverterOutputStatus PcmConverter::convertToBuffer(
    AVAudioPCMBuffer& output, foundation::NSErrorPtr* outError,
    const AVAudioConverterInputBlock& inputBlock) {
    if (!output.format() || !isSamePcmFormat(*output.format(), *output_)) {
        return fail(outError, paramErr, "the output buffer is not in the converter's format");
    }
    std::size_t produced = 0;
    const auto finish = [&](AVAudioConverterOutputStatus status) {
        output.setFrameLength(static_cast<AVAudioFrameCount>(produced));
        return status;
    };
    if (broken_) {
        return finish(fail(outError, unspecifiedError, "the resampler failed"));
    }
    const std::size_t capacity = output.frameCapacity();
    if (capacity == 0) {
        return finish(AVAudioConverterOutputStatus_HaveData);
    }
    std::int16_t* const out = output.int16ChannelData()[0];
    std::size_t written = 0;
    // Once the end has been reported, the block is not asked again until the tail is out.
    while (!ending_) {
        AVAudioConverterInputStatus status = AVAudioConverterInputStatus_NoDataNow;
        const AVAudioPCMBufferPtr input = inputBlock(inputFramesFor(capacity - produced), &status);
        if (status == AVAudioConverterInputStatus_NoDataNow) {
            break;
        }
        if (status == AVAudioConverterInputStatus_EndOfStream) {
            ending_ = true;
            break;
        }
        if (status != AVAudioConverterInputStatus_HaveData) {
            return finish(fail(outError, paramErr, "the input block gave no valid status"));
        }
        if (!input || !input->format() || !isSamePcmFormat(*input->format(), *input_)) {
            return finish(
                fail(outError, paramErr, "the input buffer is not in the converter's format"));
        }
        if (!feed(*input, out + produced, capacity - produced, &written)) {
            broken_ = true;
            return finish(fail(outError, unspecifiedError, "the resampler failed"));
        }
        produced += written;
        if (produced == capacity) {
            return finish(AVAudioConverterOutputStatus_HaveData);
        }
    }
    if (ending_ || outputDue_) {
        if (!collect(out + produced, capacity - produced, &written)) {
            broken_ = true;
            return finish(fail(outError, unspecifiedError, "the resampler failed"));
        }
        produced += written;
    }
    if (produced == capacity) {
        return finish(AVAudioConverterOutputStatus_HaveData);
    }
    if (ending_) {
        // The whole stream has been delivered: the next conversion starts a new one.
        ending_ = false;
        outputDue_ = false;
        broken_ = !resampler_->restart();
        return finish(AVAudioConverterOutputStatus_EndOfStream);
    }
    return finish(AVAudioConverterOutputStatus_InputRanDry);
}

bool PcmConverter::feed(const AVAudioPCMBuffer& input, std::int16_t* out, std::size_t room,
                        std::size_t* written) {
    *written = 0;
    const AudioBufferList& list = *input.audioBufferList();
    const AVAudioFrameCount frames = input.frameLength();
    for (AVAudioFrameCount first = 0; first < frames;) {
        const auto count =
            static_cast<AVAudioFrameCount>(std::min<std::size_t>(frames - first, chunkFrames));
        mixToMono(inputLayout_, list, first, count, mono_.data());
        const std::size_t asked = std::min(room - *written, resampled_.size());
        std::size_t got = 0;
        if (!resampler_->process(mono_.data(), count, resampled_.data(), asked, &got)) {
            return false;
        }
        outputDue_ = got == asked;
        floatToInt16(resampled_.data(), got, out + *written);
        *written += got;
        first += count;
    }
    return true;
}

bool PcmConverter::collect(std::int16_t* out, std::size_t room, std::size_t* written) {
    *written = 0;
    while (*written < room) {
        const std::size_t asked = std::min(room - *written, resampled_.size());
        std::size_t got = 0;
        const bool ok = ending_ ? resampler_->flush(resampled_.data(), asked, &got)
                                : resampler_->process(nullptr, 0, resampled_.data(), asked, &got);
        if (!ok) {
            return false;
        }
        floatToInt16(resampled_.data(), got, out + *written);
        *written += got;
        outputDue_ = got == asked;
        if (got < asked) {
            break;
        }
    }
    return true;
}

AVAudioPacketCount PcmConverter::inputFramesFor(std::size_t outputFrames) const {
    const double frames =
        std::ceil(static_cast<double>(outputFrames) * input_->sampleRate() / output_->sampleRate());
    return static_cast<AVAudioPacketCount>(std::min<double>(
        frames, static_cast<double>(std::numeric_limits<AVAudioPacketCount>::max())));
}

}  // namespace simulated
}  // namespace avaudio

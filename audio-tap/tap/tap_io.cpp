// The IO path of the process-tap back-end: one IO cycle of the tap becomes one frame of 16 kHz
// mono 16-bit audio. Runs on ioQueue only, so it never overlaps a converter rebuild; every
// problem ends the cycle silently.
//
// A cycle waits, copied, until the next one has shown at which rate it came (RateCheck): a
// device that changed rate under the tap without a word (a Bluetooth headset's call profile) is
// then converted at its true rate from its first cycle, instead of an octave up.
//
// The IO block was created with ioQueue, so the system calls it there: on a serial dispatch
// queue of ours, not on the device's real-time IO thread. That is why this path may do what a
// real-time thread must not: take flagsLock_, allocate a new output buffer when a cycle wants a
// different size, and write the frame to a pipe that may be full.
#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/tap/tap_capture.h"
#include "common/host_time.h"
#include "common/queue_check.h"
#include "common/report.h"
#include "common/report_tags.h"
#include "common/stream_format.h"
#include "platform/darwin.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace tovrin::audiotap {

using namespace coreaudio;
using namespace avaudio;

namespace {

// Whether any sample of the cycle is other than zero. Read as 32-bit words with the sign bit
// masked, so that a float -0 counts as silence too.
bool holdsSound(const AudioBufferList& input) {
    for (const AudioBuffer& buffer : buffersOf(input)) {
        if (buffer.mData == nullptr) {
            continue;
        }
        const auto* bytes = static_cast<const std::byte*>(buffer.mData);
        const std::size_t count = buffer.mDataByteSize / sizeof(std::uint32_t);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, bytes + i * sizeof word, sizeof word);
            if ((word & 0x7fffffffU) != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void TapCapture::writeCycleAsFrame(const AudioBufferList* inputData,
                                   const AudioTimeStamp* inputTime) {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    const std::uint64_t now = dispatch::uptimeNanoseconds();
    const bool sound = inputData != nullptr && holdsSound(*inputData);
    {
        // Stamped before any other test, so the watchdog sees every callback, even those that
        // produce nothing.
        std::lock_guard lock(flagsLock_);
        flags_.lastCallbackNanoseconds = now;
        if (sound) {
            flags_.lastSoundNanoseconds = now;
            flags_.heardSound = true;
        }
        if (flags_.isStopping) {
            return;
        }
    }
    if (!sourceFormat_ || !converter_ || !outputFormat_ || inputData == nullptr) {
        return;
    }
    if (inputData->mNumberBuffers == 0 || sourceDescription_.mBytesPerFrame == 0) {
        return;
    }
    // The frames of the cycle, as its format counts them (per buffer, interleaved or not).
    const std::uint32_t frames =
        inputData->mBuffers[0].mDataByteSize / sourceDescription_.mBytesPerFrame;
    if (frames == 0) {
        return;
    }
    const bool hostTimeValid =
        inputTime != nullptr && (inputTime->mFlags & kAudioTimeStampHostTimeValid) != 0;
    const auto judged = rateCheck_.add(
        hostTimeValid
            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(
                  hostTimeToMilliseconds(inputTime->mHostTime) * nanosecondsPerMillisecond))
            : std::nullopt,
        inputTime != nullptr ? inputTime->mSampleTime : 0.0, frames, sourceFormat_->sampleRate());
    switch (judged.verdict) {
        case RateCheck::Verdict::changed:
            if (!takeRate(judged.rate)) {
                return;
            }
            releaseHeldCycles();
            break;
        case RateCheck::Verdict::steady:
        case RateCheck::Verdict::unknown:
            releaseHeldCycles();
            break;
        case RateCheck::Verdict::undecided:
            heldCycles_.releaseBeyond(
                static_cast<std::uint64_t>(heldCyclesMaxSeconds * sourceFormat_->sampleRate()),
                [this](const AudioBufferList& list, std::uint64_t hostTime) {
                    convertAndWrite(list, hostTimeToMilliseconds(hostTime));
                });
            break;
    }
    if (!hostTimeValid) {
        // Without time stamps there is nothing to judge the rate by: converted at once, placed
        // on the host clock by its sample time.
        convertAndWrite(*inputData,
                        sampleTimeStamps_.place(hostTimeToMilliseconds(darwin::machAbsoluteTime()),
                                                inputTime != nullptr ? inputTime->mSampleTime : 0.0,
                                                frames, sourceFormat_->sampleRate()));
        return;
    }
    heldCycles_.hold(*inputData, inputTime->mHostTime, frames);
}

void TapCapture::releaseHeldCycles() {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    heldCycles_.releaseAll([this](const AudioBufferList& list, std::uint64_t hostTime) {
        convertAndWrite(list, hostTimeToMilliseconds(hostTime));
    });
}

bool TapCapture::takeRate(double rate) {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    AudioStreamBasicDescription format = sourceDescription_;
    format.mSampleRate = rate;
    if (!rebuildConverter(format)) {
        trip(tag::deviceChanged, "no converter for " + describeFormat(format));
        return false;
    }
    report(tag::formatChanged, describeFormat(format));
    return true;
}

void TapCapture::writeConverterTail() {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    if (!converter_ || !outputFormat_ || !lastFrameEndMs_) {
        return;
    }
    const AVAudioPCMBufferPtr tail = AVAudioPCMBuffer::initWithPCMFormat(
        outputFormat_, static_cast<AVAudioFrameCount>(targetSampleRate));
    if (!tail) {
        return;
    }
    foundation::NSErrorPtr error;
    converter_->convertToBuffer(
        *tail, &error, [](AVAudioPacketCount, AVAudioConverterInputStatus* outStatus) {
            *outStatus = AVAudioConverterInputStatus::AVAudioConverterInputStatus_EndOfStream;
            return AVAudioPCMBufferPtr();
        });
    std::int16_t* const* channels = tail->int16ChannelData();
    if (error || tail->frameLength() == 0 || channels == nullptr || channels[0] == nullptr) {
        return;
    }
    // The tail ends the audio of the frames before it, so it goes right after the last one.
    writeFrame(*lastFrameEndMs_,
               std::as_bytes(std::span<const std::int16_t>(channels[0], tail->frameLength())));
}

void TapCapture::convertAndWrite(const AudioBufferList& inputData, double cycleMs) {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    if (!sourceFormat_ || !converter_ || !outputFormat_) {
        return;
    }
    const AVAudioPCMBufferPtr input =
        AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(sourceFormat_, &inputData);
    if (!input || input->frameLength() == 0) {
        return;
    }
    const double ratio = outputFormat_->sampleRate() / sourceFormat_->sampleRate();
    const double wanted = std::ceil(static_cast<double>(input->frameLength()) * ratio) +
                          static_cast<double>(converterSlackFrames);
    // A cycle whose output would not fit a frame count is skipped: no device delivers one.
    if (!(wanted <= static_cast<double>(std::numeric_limits<AVAudioFrameCount>::max()))) {
        return;
    }
    // The output buffer of the last cycle serves again when this cycle wants the same room, as
    // every cycle of a steady device does. Its capacity stays exactly what the cycle wants: the
    // converter fills up to the capacity, so a larger buffer would change how the audio is cut
    // into frames.
    const auto capacity = static_cast<AVAudioFrameCount>(wanted);
    if (!outputBuffer_ || outputBuffer_->frameCapacity() != capacity) {
        outputBuffer_ = AVAudioPCMBuffer::initWithPCMFormat(outputFormat_, capacity);
        if (!outputBuffer_) {
            return;
        }
    }
    AVAudioPCMBuffer* const output = outputBuffer_.get();
    // The input is handed over once; every later request of this conversion gets "no data now",
    // never the end of the stream, so the converter keeps its state for the next cycle.
    bool consumed = false;
    foundation::NSErrorPtr error;
    const AVAudioConverterOutputStatus status = converter_->convertToBuffer(
        *output, &error,
        [&input, &consumed](AVAudioPacketCount, AVAudioConverterInputStatus* outStatus) {
            if (consumed) {
                *outStatus = AVAudioConverterInputStatus::AVAudioConverterInputStatus_NoDataNow;
                return AVAudioPCMBufferPtr();
            }
            consumed = true;
            *outStatus = AVAudioConverterInputStatus::AVAudioConverterInputStatus_HaveData;
            return input;
        });
    if (status == AVAudioConverterOutputStatus::AVAudioConverterOutputStatus_Error || error) {
        return;
    }
    const AVAudioFrameCount frames = output->frameLength();
    // The frame's first sample was captured as long before this cycle as the audio the
    // converter held back before it lasts: its filter's delay, more while it fills at its start,
    // and the bursts of its block-wise computing. So frames follow one another without a hole
    // or an overlap whatever the converter does, and each stays anchored to its cycle's host
    // time, so the device's clock never drifts against the stamps.
    const double heldBackMs = converterHeldBackMs_;
    converterHeldBackMs_ +=
        static_cast<double>(input->frameLength()) * 1000.0 / sourceFormat_->sampleRate() -
        static_cast<double>(frames) * 1000.0 / targetSampleRate;
    if (frames == 0) {
        return;  // never an empty frame
    }
    std::int16_t* const* channels = output->int16ChannelData();
    if (channels == nullptr || channels[0] == nullptr) {
        return;
    }
    // The samples are written from the output buffer itself: writeFrame copies them into the
    // frame, which is the one copy the frame needs. (The payload is little-endian 16-bit, the
    // buffer's native layout on every machine the tool runs on.)
    const double stampMs = cycleMs - heldBackMs;
    writeFrame(stampMs, std::as_bytes(std::span<const std::int16_t>(channels[0], frames)));
    lastFrameEndMs_ = stampMs + frames * 1000.0 / targetSampleRate;
}

}  // namespace tovrin::audiotap

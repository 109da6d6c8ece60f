// The IO path of the process-tap back-end: one IO cycle of the tap becomes one frame of 16 kHz
// mono 16-bit audio. Runs on ioQueue only, so it never overlaps a converter rebuild; every
// problem ends the cycle silently.
//
// The IO block was created with ioQueue, so the system calls it there: on a serial dispatch
// queue of ours, not on the device's real-time IO thread. That is why this path may do what a
// real-time thread must not: take flagsLock_, allocate a new output buffer when a cycle wants a
// different size, and write the frame to a pipe that may be full.
#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/tap/tap_capture.h"
#include "common/host_time.h"
#include "common/queue_check.h"
#include "platform/darwin.h"

#include <cmath>
#include <limits>
#include <span>

namespace tovrin::audiotap {

using namespace coreaudio;
using namespace avaudio;

void TapCapture::writeCycleAsFrame(const AudioBufferList* inputData,
                                   const AudioTimeStamp* inputTime) {
    TOVRIN_CHECK_ON_QUEUE(ioQueue_);
    const std::uint64_t now = dispatch::uptimeNanoseconds();
    {
        // Stamped before any other test, so the watchdog sees every callback, even those that
        // produce nothing.
        std::lock_guard lock(flagsLock_);
        flags_.lastCallbackNanoseconds = now;
        if (flags_.isStopping) {
            return;
        }
    }
    if (!sourceFormat_ || !converter_ || !outputFormat_ || inputData == nullptr) {
        return;
    }
    const AVAudioPCMBufferPtr input =
        AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(sourceFormat_, inputData);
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
    if (frames == 0) {
        return;  // never an empty frame
    }
    std::int16_t* const* channels = output->int16ChannelData();
    if (channels == nullptr || channels[0] == nullptr) {
        return;
    }
    const std::uint64_t hostTime =
        inputTime != nullptr && (inputTime->mFlags & kAudioTimeStampHostTimeValid) != 0
            ? inputTime->mHostTime
            : darwin::machAbsoluteTime();
    // The samples are written from the output buffer itself: writeFrame copies them into the
    // frame, which is the one copy the frame needs. (The payload is little-endian 16-bit, the
    // buffer's native layout on every machine the tool runs on.)
    writeFrame(hostTimeToMilliseconds(hostTime),
               std::as_bytes(std::span<const std::int16_t>(channels[0], frames)));
}

}  // namespace tovrin::audiotap

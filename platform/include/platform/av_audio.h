// AVFAudio, as far as the capture tool uses it: audio formats, PCM buffers, and the converter
// that turns the tapped audio into 16 kHz mono 16-bit samples.
//
// Formats, buffers and converters are Objective-C objects on a Mac, so here they are
// std::shared_ptr objects: a factory that refuses its arguments gives null, as an init that
// returns nil. None of them is tied to a thread, but a buffer or a converter is used by one
// thread at a time (the capture's IO queue).
#pragma once

#include "platform/core_audio_types.h"
#include "platform/foundation.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace avaudio {

using coreaudio::AudioBufferList;
using coreaudio::AudioStreamBasicDescription;
using AVAudioFrameCount = std::uint32_t;
using AVAudioPacketCount = std::uint32_t;

enum class AVAudioCommonFormat {
    AVAudioOtherFormat = 0,
    AVAudioPCMFormatFloat32 = 1,
    AVAudioPCMFormatInt16 = 3,
};

class AVAudioFormat;
using AVAudioFormatPtr = std::shared_ptr<const AVAudioFormat>;

class AVAudioFormat {
  public:
    // initWithCommonFormat:sampleRate:channels:interleaved:. Null for a rate that is not finite
    // and positive, no channels, a common format other than 16-bit integer or 32-bit float, or
    // so many interleaved channels that a frame's bytes do not fit 32 bits.
    static AVAudioFormatPtr initWithCommonFormat(AVAudioCommonFormat format, double sampleRate,
                                                 std::uint32_t channels, bool interleaved);
    // initWithStreamDescription:. Null for what no PCM buffer can hold: a format id other than
    // linear PCM, a rate that is not finite and positive, no channels, samples that are not
    // 16- or 32-bit signed integers or 32-bit floats, big-endian samples, or sizes that
    // disagree with the bits and the layout (more than one frame per packet included).
    static AVAudioFormatPtr initWithStreamDescription(const AudioStreamBasicDescription* asbd);

    const AudioStreamBasicDescription& streamDescription() const { return description_; }
    double sampleRate() const { return description_.mSampleRate; }
    std::uint32_t channelCount() const { return description_.mChannelsPerFrame; }
    bool isInterleaved() const;
    // Float32 or Int16 when the samples are one of those; AVAudioOtherFormat otherwise (32-bit
    // integers).
    AVAudioCommonFormat commonFormat() const;
    // Bytes of one sample of one channel.
    std::uint32_t bytesPerSample() const { return description_.mBitsPerChannel / 8; }

    explicit AVAudioFormat(const AudioStreamBasicDescription& description)
        : description_(description) {}

  private:
    AudioStreamBasicDescription description_;
};

class AVAudioPCMBuffer;
using AVAudioPCMBufferPtr = std::shared_ptr<AVAudioPCMBuffer>;

// A buffer of PCM audio in one format. It either owns its samples (made with a frame capacity)
// or wraps a caller's buffer list without copying or owning it (valid only while that list is).
class AVAudioPCMBuffer {
  public:
    // initWithPCMFormat:frameCapacity:. Null for no format, a capacity of 0, or one whose bytes
    // do not fit a buffer list entry. The samples are zero; frame length 0.
    static AVAudioPCMBufferPtr initWithPCMFormat(const AVAudioFormatPtr& format,
                                                 AVAudioFrameCount frameCapacity);
    // initWithPCMFormat:bufferListNoCopy:deallocator: with no deallocator. Null when the list
    // does not fit the format (a buffer count other than the format's, a buffer whose channel
    // count is not the format's, a buffer with no data but a size, data not aligned for its
    // samples). Frame length and capacity are the smallest whole number of frames that every
    // buffer holds. The buffer keeps a list of its own: the caller's list is never written.
    static AVAudioPCMBufferPtr initWithPCMFormatBufferListNoCopy(const AVAudioFormatPtr& format,
                                                                 const AudioBufferList* list);

    ~AVAudioPCMBuffer();
    AVAudioPCMBuffer(const AVAudioPCMBuffer&) = delete;
    AVAudioPCMBuffer& operator=(const AVAudioPCMBuffer&) = delete;

    const AVAudioFormatPtr& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return frameCapacity_; }
    AVAudioFrameCount frameLength() const { return frameLength_; }
    // Ignored beyond the capacity, as AVFAudio refuses it.
    void setFrameLength(AVAudioFrameCount length);

    // One pointer per channel buffer (per channel when non-interleaved, one for all channels
    // when interleaved), or null when the samples are not of that kind.
    std::int16_t* const* int16ChannelData() const;
    float* const* floatChannelData() const;
    // The buffers as a list (mDataByteSize follows the frame length).
    const AudioBufferList* audioBufferList() const;

    // What the implementation keeps: the samples it owns, if any, and the list and channel
    // pointers it hands out.
    struct Storage;
    AVAudioPCMBuffer(AVAudioFormatPtr format, std::unique_ptr<Storage> storage);

  private:
    AVAudioFormatPtr format_;
    AVAudioFrameCount frameCapacity_ = 0;
    AVAudioFrameCount frameLength_ = 0;
    std::unique_ptr<Storage> storage_;
};

enum class AVAudioConverterInputStatus {
    AVAudioConverterInputStatus_HaveData = 0,
    AVAudioConverterInputStatus_NoDataNow = 1,
    AVAudioConverterInputStatus_EndOfStream = 2,
};
enum class AVAudioConverterOutputStatus {
    AVAudioConverterOutputStatus_HaveData = 0,
    AVAudioConverterOutputStatus_InputRanDry = 1,
    AVAudioConverterOutputStatus_EndOfStream = 2,
    AVAudioConverterOutputStatus_Error = 3,
};

// Asked for input during a conversion: returns a buffer and sets the status to HaveData, or
// returns null with NoDataNow (nothing more for this conversion) or EndOfStream. Runs on the
// converting thread, only during convertToBuffer. Callers keep it small (a pointer or two), so
// that wrapping it allocates nothing.
using AVAudioConverterInputBlock = std::function<AVAudioPCMBufferPtr(
    AVAudioPacketCount packetCount, AVAudioConverterInputStatus* outStatus)>;

class AVAudioConverter;
using AVAudioConverterPtr = std::shared_ptr<AVAudioConverter>;

// Converts any PCM format a buffer can hold to one channel of 16-bit samples. Channels are
// mixed down by averaging; the rate is converted with a linear-phase filter whose output is
// aligned with its input (output frame n is input time n / output rate); floats become 16-bit
// samples scaled by 32768, rounded to nearest (ties to even) and clamped to full scale, so
// that a full-scale input never wraps. Float input is held to +-8 (18 dB over full scale) and
// NaN is silence, so that one bad sample costs a click, not the resampler's history.
//
// Internal state (the resampler's history and output it has computed but had no room for)
// carries over from one conversion to the next. Each conversion asks the input block first,
// even when held output could fill the buffer, so that a block whose buffer is valid only
// during the call never loses it. After the block reports the end of the stream, the
// conversions that follow deliver the rest without asking it again; the one that delivers the
// last frame returns EndOfStream, and the conversion after that begins a new stream.
class AVAudioConverter {
  public:
    // initFromFormat:toFormat:. Null when the pair cannot be converted: an input format no
    // buffer can hold, an output other than one channel of 16-bit integers, or rates more than
    // 256 times apart.
    static AVAudioConverterPtr initFromFormat(const AVAudioFormatPtr& from,
                                              const AVAudioFormatPtr& to);
    virtual ~AVAudioConverter() = default;

    // convertToBuffer:error:withInputFromBlock:. Fills `output` from its start up to its
    // capacity and sets its frame length: HaveData when it is full, InputRanDry when the block
    // had nothing more now (the length may be 0, which is not an error). Error when `output`
    // is not in the converter's output format, the block claims data and gives no buffer or
    // one not in the input format, or gives an unknown status; then `outError` (if given) gets
    // an error object.
    virtual AVAudioConverterOutputStatus convertToBuffer(
        AVAudioPCMBuffer& output, foundation::NSErrorPtr* outError,
        const AVAudioConverterInputBlock& inputBlock) = 0;

    virtual const AVAudioFormatPtr& inputFormat() const = 0;
    virtual const AVAudioFormatPtr& outputFormat() const = 0;
};

}  // namespace avaudio

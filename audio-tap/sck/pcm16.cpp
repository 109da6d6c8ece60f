#include "pcm16.h"

#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/sck/sample_rate_text.h"
#include "common/double_limits.h"
#include "common/process_exit.h"
#include "common/report_tags.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace tovrin::audiotap {

namespace {

using coreaudio::AudioBuffer;
using coreaudio::AudioBufferList;
using coremedia::CMBlockBuffer;
using coremedia::CMBlockBufferRef;
using coremedia::CMFormatDescription;
using coremedia::CMItemCount;

// The stream is asked for float32 linear PCM; anything else means the system ignored the
// configuration, and no frame we could write would be right.
bool isFloat32Pcm(const coreaudio::AudioStreamBasicDescription& description) {
    return description.mFormatID == coreaudio::kAudioFormatLinearPCM &&
           (description.mFormatFlags & coreaudio::kAudioFormatFlagIsFloat) != 0 &&
           description.mBitsPerChannel == 32;
}

// The rate counts by its integer part, so 16000.7 is accepted. A rate that is not a number, is
// infinite, or lies outside the signed 64-bit range has no integer part to compare; it cannot be
// the rate we asked for either, so it is a mismatch like any other (and is reported as
// "sample rate nan", "sample rate inf", ...), rather than a buffer skipped in silence.
bool isTargetRate(double sampleRate) {
    if (!truncatesToInt64(sampleRate)) {
        return false;
    }
    return static_cast<std::int64_t>(sampleRate) == targetSampleRate;
}

// One output sample from the mean of a frame's channels. The clamp is written as the two
// comparisons that map onto the processor's min and max instructions; a mean that is not a
// number is "not below 1.0" and so becomes full scale. After the clamp the scaled value lies
// within ±int16Scale, so the conversion cannot overflow and -32768 never appears.
//
// Rounding is half away from zero, in float alone so that the loops below vectorise, and still
// exact: adding ±0.5 to a float of magnitude below 32767.5 can only round where the sum enters a
// higher power of two than the value, and such a power is an integer that the sum lies just
// above, so truncating the sum gives the same integer as exact arithmetic would (compared with
// the double-precision form for every float in -1...1).
inline std::int16_t sampleOf(float mean) {
    const float upper = mean < 1.0F ? mean : 1.0F;
    const float clamped = upper < -1.0F ? -1.0F : upper;
    const float scaled = clamped * int16Scale;
    return static_cast<std::int16_t>(scaled + std::copysign(0.5F, scaled));
}

// Frames are converted a chunk at a time in arrays of this many elements on the stack: the
// channels' sums (channel after channel, so that they keep the channel order of each frame) and
// the samples made from them, without any allocation.
constexpr std::size_t chunkFrames = 256;

// Writes `count` samples, little-endian, each from the mean `meanOf(sum, factor)`. The samples
// are made a chunk at a time in an array of their own and then copied out: stores through the
// byte pointer could alias the sums, which would keep the loop scalar.
template <typename MeanOf>
inline void storeScaled(const float* sums, float factor, std::size_t count, std::uint8_t* out,
                        MeanOf meanOf) {
    std::int16_t samples[chunkFrames];
    for (std::size_t start = 0; start < count; start += chunkFrames) {
        const std::size_t length = std::min(chunkFrames, count - start);
        for (std::size_t i = 0; i < length; ++i) {
            samples[i] = sampleOf(meanOf(sums[start + i], factor));
        }
        std::uint8_t* bytes = out + 2 * start;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, samples, length * sizeof(std::int16_t));
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                const auto bits = static_cast<std::uint16_t>(samples[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFFU);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
            }
        }
    }
}

// Writes `count` samples, little-endian, from the frames' sums of `channels` channels. When the
// channel count is a power of two (one, two, four), multiplying by its reciprocal gives the
// same float as dividing, and is much cheaper.
inline void storeSamples(const float* sums, std::uint64_t channels, std::size_t count,
                         std::uint8_t* out) {
    if (std::has_single_bit(channels) && channels <= (1U << 24)) {
        storeScaled(sums, 1.0F / static_cast<float>(channels), count, out,
                    [](float sum, float reciprocal) { return sum * reciprocal; });
    } else {
        storeScaled(sums, static_cast<float>(channels), count, out,
                    [](float sum, float divisor) { return sum / divisor; });
    }
}

// Whether a buffer holds `floatsPerChannel` × `channels` floats within its declared size. Core
// Media believes whoever made the sample buffer, so the count may promise more than the bytes
// hold; such a buffer is skipped whole rather than padded with invented silence.
bool holds(const AudioBuffer& buffer, CMItemCount frames, std::uint64_t channels) {
    const std::uint64_t floats = buffer.mDataByteSize / sizeof(float);
    return static_cast<std::uint64_t>(frames) <= floats / channels;
}

// As many frames as the largest payload holds, about 33 s at the target rate: streams deliver
// buffers of a few thousand frames at most, and the host would refuse a larger frame.
constexpr CMItemCount maxFramesPerBuffer = maxPayloadBytes / 2;

// A single buffer: frames of `channels` interleaved floats.
void convertInterleaved(const AudioBuffer& buffer, std::uint32_t channels, CMItemCount frames,
                        std::uint8_t* out) {
    const auto* samples = static_cast<const float*>(buffer.mData);
    const auto count = static_cast<std::size_t>(frames);
    if (channels == 1) {
        // The mean of one channel is the sample itself: 0.0 + x and x ÷ 1 are both exact.
        storeSamples(samples, 1, count, out);
        return;
    }
    float sums[chunkFrames];
    for (std::size_t start = 0; start < count; start += chunkFrames) {
        const std::size_t length = std::min(chunkFrames, count - start);
        for (std::size_t i = 0; i < length; ++i) {
            const float* frame = samples + (start + i) * channels;
            float sum = 0.0F;
            for (std::uint32_t c = 0; c < channels; ++c) {
                sum += frame[c];
            }
            sums[i] = sum;
        }
        storeSamples(sums, channels, length, out + 2 * start);
    }
}

// Several buffers: one channel each. A buffer without data is a silent channel that still
// counts in the mean.
void convertPlanar(const AudioBufferList& list, CMItemCount frames, std::uint8_t* out) {
    const auto buffers = coreaudio::buffersOf(list);
    const std::uint64_t channels = buffers.size();
    const auto count = static_cast<std::size_t>(frames);
    float sums[chunkFrames];
    for (std::size_t start = 0; start < count; start += chunkFrames) {
        const std::size_t length = std::min(chunkFrames, count - start);
        std::fill_n(sums, length, 0.0F);
        for (const AudioBuffer& buffer : buffers) {
            if (buffer.mData == nullptr) {
                continue;
            }
            const float* samples = static_cast<const float*>(buffer.mData) + start;
            for (std::size_t i = 0; i < length; ++i) {
                sums[i] += samples[i];
            }
        }
        storeSamples(sums, channels, length, out + 2 * start);
    }
}

// The sample buffer's stream description, or none when it has no audio format. The description
// points into the format, so the format is returned with it and must be held while it is read.
struct StreamDescription {
    cf::Ref<CMFormatDescription> format;
    const coreaudio::AudioStreamBasicDescription* description = nullptr;
};
std::optional<StreamDescription> streamDescriptionOf(coremedia::CMSampleBufferRef sampleBuffer) {
    auto format = cf::Ref<CMFormatDescription>::retain(
        coremedia::CMSampleBufferGetFormatDescription(sampleBuffer));
    if (!format) {
        return std::nullopt;
    }
    const auto* description =
        coremedia::CMAudioFormatDescriptionGetStreamBasicDescription(format.get());
    if (description == nullptr) {
        return std::nullopt;
    }
    return StreamDescription{std::move(format), description};
}

// Ends the process with "unexpected-format" unless the stream delivers what it was asked for:
// float32 linear PCM at the target rate. No frame written from anything else would be right.
void requireAskedForFormat(const coreaudio::AudioStreamBasicDescription& description) {
    if (!isFloat32Pcm(description)) {
        reportAndExit(tag::unexpectedFormat, "not float32 pcm", exitFailure);
    }
    if (!isTargetRate(description.mSampleRate)) {
        reportAndExit(tag::unexpectedFormat, "sample rate " + describeRate(description.mSampleRate),
                      exitFailure);
    }
}

// The sample buffer's audio buffer list, copied into a block of our own, and the block buffer
// that keeps its samples alive while the list is read.
struct BufferListCopy {
    coreaudio::AudioBufferListPtr list;
    std::size_t blockBytes = 0;  // the size of the block `list` lives in
    cf::Ref<CMBlockBuffer> samples;
};

// Asks the sample buffer for the size of its list, then for the list itself, in a block aligned
// for AudioBufferList. None when either call fails.
std::optional<BufferListCopy> copyBufferList(coremedia::CMSampleBufferRef sampleBuffer) {
    std::size_t listBytes = 0;
    if (coremedia::CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
            sampleBuffer, &listBytes, nullptr, 0, nullptr, nullptr, 0, nullptr) != 0) {
        return std::nullopt;
    }
    // Never smaller than the declared record, so that mNumberBuffers can be read whatever size
    // the query answered; zeroed, so that a list the call leaves alone reads as empty.
    const std::size_t blockBytes = std::max(listBytes, sizeof(AudioBufferList));
    void* memory = ::operator new (blockBytes, std::align_val_t{alignof(AudioBufferList)});
    std::memset(memory, 0, blockBytes);
    coreaudio::AudioBufferListPtr list(new (memory) AudioBufferList());

    CMBlockBufferRef retainedBlock = nullptr;
    const auto status = coremedia::CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
        sampleBuffer, nullptr, list.get(), listBytes, nullptr, nullptr,
        coremedia::kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &retainedBlock);
    // Released on every return, including a failed call that still handed one out.
    auto samples = cf::Ref<CMBlockBuffer>::adopt(retainedBlock);
    if (status != 0) {
        return std::nullopt;
    }
    return BufferListCopy{std::move(list), blockBytes, std::move(samples)};
}

// Whether the list can be converted as `frames` frames: a frame count above zero that one frame's
// payload holds, at least one buffer and no more than its block has room for, and every buffer
// with data holding the floats the count promises.
bool isReadable(const BufferListCopy& copy, CMItemCount frames) {
    const std::uint32_t bufferCount = copy.list->mNumberBuffers;
    // A list that claims more entries than the block the call was given can hold is not read.
    if (frames <= 0 || bufferCount == 0 ||
        coreaudio::audioBufferListSize(bufferCount) > copy.blockBytes) {
        return false;
    }
    // A buffer without data (or without channels) is silence of whatever length it claims, so
    // the count alone would size the output: a count no stream delivers, or one whose frame the
    // host would refuse, is refused here rather than met with an allocation that may fail.
    if (frames > maxFramesPerBuffer) {
        return false;
    }
    const auto buffers = coreaudio::buffersOf(*copy.list);
    if (bufferCount == 1) {
        // With no channels the mean would be 0 ÷ 0: such a buffer carries nothing to hear, and
        // its frames are silence, as are those of a buffer without data.
        return buffers[0].mData == nullptr || buffers[0].mNumberChannels == 0 ||
               holds(buffers[0], frames, buffers[0].mNumberChannels);
    }
    return std::all_of(buffers.begin(), buffers.end(), [frames](const AudioBuffer& buffer) {
        return buffer.mData == nullptr || holds(buffer, frames, 1);
    });
}

// The payload of a readable list: two bytes per frame, one interleaved buffer or one buffer per
// channel averaged into one channel.
std::vector<std::uint8_t> convertToPcm16(const AudioBufferList& list, CMItemCount frames) {
    // Zero-filled: a single buffer without data or without channels is silence throughout, and
    // needs no loop.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 2);
    const auto buffers = coreaudio::buffersOf(list);
    if (buffers.size() == 1) {
        if (buffers[0].mData != nullptr && buffers[0].mNumberChannels != 0) {
            convertInterleaved(buffers[0], buffers[0].mNumberChannels, frames, bytes.data());
        }
    } else {
        convertPlanar(list, frames, bytes.data());
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pcm16(coremedia::CMSampleBufferRef sampleBuffer) {
    const auto stream = streamDescriptionOf(sampleBuffer);
    if (!stream) {
        return std::nullopt;
    }
    requireAskedForFormat(*stream->description);
    const auto copy = copyBufferList(sampleBuffer);
    if (!copy) {
        return std::nullopt;
    }
    const CMItemCount frames = coremedia::CMSampleBufferGetNumSamples(sampleBuffer);
    if (!isReadable(*copy, frames)) {
        return std::nullopt;
    }
    return convertToPcm16(*copy->list, frames);
}

}  // namespace tovrin::audiotap

// Audio sample buffers as the screen-capture stream delivers them, made in process for the
// conversion's tests, fuzzer and benchmark. The format description is one of our own that counts
// how many of its kind are alive, so that a test can tell whether the code under test gave back
// every reference it took.
#pragma once

#include "platform/core_media.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tovrin_test {

// A stream description of the given encoding; float32 linear PCM at 16 kHz by default.
inline coreaudio::AudioStreamBasicDescription streamFormat(
    double sampleRate = 16000, std::uint32_t formatFlags = coreaudio::kAudioFormatFlagIsFloat,
    std::uint32_t bitsPerChannel = 32) {
    coreaudio::AudioStreamBasicDescription description;
    description.mSampleRate = sampleRate;
    description.mFormatID = coreaudio::kAudioFormatLinearPCM;
    description.mFormatFlags = formatFlags;
    description.mBitsPerChannel = bitsPerChannel;
    description.mChannelsPerFrame = 1;
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = bitsPerChannel / 8;
    description.mBytesPerPacket = bitsPerChannel / 8;
    return description;
}

// A format description that counts the live ones of its kind. Without a stream description it
// stands for a format that is not audio.
class CountedFormat final : public coremedia::CMFormatDescription {
  public:
    explicit CountedFormat(std::optional<coreaudio::AudioStreamBasicDescription> description)
        : description_(description) {
        live().fetch_add(1);
    }
    const coreaudio::AudioStreamBasicDescription* audioStreamBasicDescription() const override {
        return description_ ? &*description_ : nullptr;
    }
    static std::atomic<long>& live() {
        static std::atomic<long> count{0};
        return count;
    }

  private:
    ~CountedFormat() override { live().fetch_sub(1); }
    std::optional<coreaudio::AudioStreamBasicDescription> description_;
};

inline std::vector<std::byte> floatBytes(std::span<const float> values) {
    std::vector<std::byte> bytes(values.size_bytes());
    if (!bytes.empty()) {  // an empty span may have no storage at all
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}
inline std::vector<std::byte> floatBytes(std::initializer_list<float> values) {
    return floatBytes(std::span<const float>(values.begin(), values.size()));
}

// What a sample buffer is made of: a stream description (or none, or a format description
// without one), a sample count, and the buffers of its list (or none: a buffer not ready).
struct SampleSpec {
    enum class Format { stream, noDescription, noStreamDescription };
    Format format = Format::stream;
    coreaudio::AudioStreamBasicDescription description = streamFormat();
    coremedia::CMItemCount frames = 0;
    std::optional<std::vector<coremedia::CMAudioBufferContents>> buffers;
};

// Owns one sample buffer made from a spec. The format description's reference is given up at
// once: the sample buffer holds its own, so CountedFormat::live() counts only what is still
// referenced through (or leaked from) the sample buffer.
class SampleBuffer {
  public:
    explicit SampleBuffer(const SampleSpec& spec) {
        const coremedia::CMFormatDescription* format = nullptr;
        if (spec.format == SampleSpec::Format::stream) {
            format = new CountedFormat(spec.description);
        } else if (spec.format == SampleSpec::Format::noStreamDescription) {
            format = new CountedFormat(std::nullopt);
        }
        status_ = coremedia::CMAudioSampleBufferCreate(
            format, spec.frames, coremedia::CMTimeMake(0, 16000), spec.buffers, &buffer_);
        cf::CFRelease(format);
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;
    ~SampleBuffer() { cf::CFRelease(buffer_); }

    coreaudio::OSStatus status() const { return status_; }
    coremedia::CMSampleBufferRef get() const { return buffer_; }

  private:
    coreaudio::OSStatus status_ = 0;
    coremedia::CMSampleBufferRef buffer_ = nullptr;
};

// A sample buffer of float32 mono samples at 16 kHz in one buffer.
inline SampleSpec monoSpec(std::span<const float> samples) {
    SampleSpec spec;
    spec.frames = static_cast<coremedia::CMItemCount>(samples.size());
    spec.buffers = std::vector<coremedia::CMAudioBufferContents>{{1, floatBytes(samples)}};
    return spec;
}

}  // namespace tovrin_test

// The objects behind Core Media's references on Linux: an audio format description, a block
// buffer holding the samples of one sample buffer, and the sample buffer itself.
#pragma once

#include "platform/core_media.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace coremedia {

class AudioFormatDescription final : public CMFormatDescription {
  public:
    explicit AudioFormatDescription(const AudioStreamBasicDescription& description)
        : description_(description) {}
    const AudioStreamBasicDescription* audioStreamBasicDescription() const override {
        return &description_;
    }

  private:
    AudioStreamBasicDescription description_;
};

// The samples of every buffer of one sample buffer, in one allocation, each buffer starting on
// a 16-byte boundary. Immutable once made; shared by the sample buffer and every list it lends.
class SampleBlock final : public CMBlockBuffer {
  public:
    static constexpr std::size_t alignment = 16;

    struct Region {
        std::uint32_t numberChannels = 0;
        bool hasData = false;
        std::size_t offset = 0;
        std::uint32_t byteSize = 0;
    };

    explicit SampleBlock(const std::vector<CMAudioBufferContents>& buffers);

    const std::vector<Region>& regions() const { return regions_; }
    void* dataOf(const Region& region) const {
        return region.hasData ? bytes_.get() + region.offset : nullptr;
    }

  private:
    struct AlignedDelete {
        void operator()(std::byte* bytes) const {
            ::operator delete[](bytes, std::align_val_t{alignment});
        }
    };
    std::vector<Region> regions_;
    std::unique_ptr<std::byte[], AlignedDelete> bytes_;
};

class AudioSampleBuffer final : public CMSampleBuffer {
  public:
    AudioSampleBuffer(CMAudioFormatDescriptionRef format, CMItemCount numSamples,
                      CMTime presentationTimeStamp, const SampleBlock* block);
    ~AudioSampleBuffer() override;

    CMAudioFormatDescriptionRef format() const { return format_; }
    CMItemCount numSamples() const { return numSamples_; }
    CMTime presentationTimeStamp() const { return presentationTimeStamp_; }
    // Null for a buffer without data.
    const SampleBlock* block() const { return block_; }
    bool isValid() const { return valid_.load(std::memory_order_acquire); }
    void invalidate() const { valid_.store(false, std::memory_order_release); }

  private:
    CMAudioFormatDescriptionRef format_;
    CMItemCount numSamples_;
    CMTime presentationTimeStamp_;
    const SampleBlock* block_;
    mutable std::atomic<bool> valid_{true};
};

}  // namespace coremedia

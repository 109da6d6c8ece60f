// Core Media's audio sample buffers on Linux. The samples live in one block buffer that every
// lent-out buffer list points into; the list call retains it for the caller, so the samples
// outlive the sample buffer for as long as the caller holds that reference.
#include "core_media/sample_buffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace coremedia {

namespace {

// Rounds up to the next multiple of the alignment: 1 and 16 give 16, 17 gives 32, and 0 stays 0,
// so an empty buffer takes no room in the block.
std::size_t roundUp(std::size_t size) {
    return (size + SampleBlock::alignment - 1) / SampleBlock::alignment * SampleBlock::alignment;
}

// The cast is unchecked, so every non-null reference passed to the functions below must point to
// an AudioSampleBuffer, the type CMAudioSampleBufferCreate makes.
const AudioSampleBuffer* audioBuffer(CMSampleBufferRef buffer) {
    return static_cast<const AudioSampleBuffer*>(buffer);
}

}  // namespace

// Works in two passes, because the single allocation needs the total size first: lay out the
// regions, then copy the bytes. Buffers of 20 and 8 bytes get offsets 0 and 32 and a total of 48.
SampleBlock::SampleBlock(const std::vector<CMAudioBufferContents>& buffers) {
    std::size_t total = 0;
    regions_.reserve(buffers.size());
    for (const auto& buffer : buffers) {
        Region region;
        region.numberChannels = buffer.numberChannels;
        // Missing bytes and present but empty bytes both have size 0; this flag keeps them apart,
        // so that dataOf() returns null only for missing ones.
        region.hasData = buffer.bytes.has_value();
        region.offset = total;
        // The narrowing loses nothing because CMAudioSampleBufferCreate rejects larger buffers
        // before it builds a block.
        region.byteSize = region.hasData ? static_cast<std::uint32_t>(buffer.bytes->size()) : 0;
        total += roundUp(region.byteSize);
        regions_.push_back(region);
    }
    // With no bytes at all, one alignment unit is still allocated, so a present but empty buffer
    // has an address. The aligned form of new[] must stay paired with AlignedDelete.
    bytes_.reset(static_cast<std::byte*>(
        ::operator new[](total == 0 ? alignment : total, std::align_val_t{alignment})));
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // A zero size also covers buffers without bytes, whose optional must not be dereferenced.
        if (regions_[i].byteSize != 0) {
            std::memcpy(bytes_.get() + regions_[i].offset, buffers[i].bytes->data(),
                        regions_[i].byteSize);
        }
    }
}

// Retains the format but not the block: the reference that came with the new block passes to this
// object, and the destructor gives up both.
AudioSampleBuffer::AudioSampleBuffer(CMAudioFormatDescriptionRef format, CMItemCount numSamples,
                                     CMTime presentationTimeStamp, const SampleBlock* block)
    : format_(format),
      numSamples_(numSamples),
      presentationTimeStamp_(presentationTimeStamp),
      block_(block) {
    cf::CFRetain(format_);
}

AudioSampleBuffer::~AudioSampleBuffer() {
    cf::CFRelease(format_);
    cf::CFRelease(block_);
}

OSStatus CMAudioFormatDescriptionCreate(const AudioStreamBasicDescription* description,
                                        CMAudioFormatDescriptionRef* formatDescriptionOut) {
    if (description == nullptr || formatDescriptionOut == nullptr) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    *formatDescriptionOut = new AudioFormatDescription(*description);
    return 0;
}

// An absent list and an empty one differ: without a list there is no block, and asking for the
// samples later reports BufferNotReady; an empty list makes a block with no regions, and asking
// succeeds with zero entries. On an error return the output is left unwritten.
OSStatus CMAudioSampleBufferCreate(CMAudioFormatDescriptionRef format, CMItemCount numSamples,
                                   CMTime presentationTimeStamp,
                                   std::optional<std::vector<CMAudioBufferContents>> buffers,
                                   CMSampleBufferRef* sampleBufferOut) {
    if (sampleBufferOut == nullptr || numSamples < 0) {
        return kCMFormatDescriptionError_InvalidParameter;
    }
    if (buffers) {
        // A list entry's size is 32 bits, and a list's bytes must fit its size type.
        for (const auto& buffer : *buffers) {
            if (buffer.bytes && buffer.bytes->size() > std::numeric_limits<std::uint32_t>::max()) {
                return kCMFormatDescriptionError_InvalidParameter;
            }
        }
        // The number of entries is later narrowed to 32 bits for mNumberBuffers.
        if (buffers->size() > std::numeric_limits<std::uint32_t>::max()) {
            return kCMFormatDescriptionError_InvalidParameter;
        }
    }
    const SampleBlock* block = buffers ? new SampleBlock(*buffers) : nullptr;
    *sampleBufferOut = new AudioSampleBuffer(format, numSamples, presentationTimeStamp, block);
    return 0;
}

// Only clears the valid flag. The block stays in place, so lists already lent out keep working,
// while new requests for a list are refused.
void CMSampleBufferInvalidate(CMSampleBufferRef buffer) {
    if (buffer != nullptr) {
        audioBuffer(buffer)->invalidate();
    }
}

bool CMSampleBufferIsValid(CMSampleBufferRef buffer) {
    return buffer != nullptr && audioBuffer(buffer)->isValid();
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer) {
    return buffer == nullptr ? nullptr : audioBuffer(buffer)->format();
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description) {
    return description == nullptr ? nullptr : description->audioStreamBasicDescription();
}

CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef buffer) {
    return buffer == nullptr ? 0 : audioBuffer(buffer)->numSamples();
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer) {
    return buffer == nullptr ? kCMTimeInvalid : audioBuffer(buffer)->presentationTimeStamp();
}

// Serves two uses: with a null list it only reports the size needed, and with a list it fills the
// entries and hands over a block reference. The caller must keep the sample buffer alive during
// the call.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef buffer, std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
    std::size_t bufferListSize, const void* blockBufferStructureAllocator,
    const void* blockBufferBlockAllocator, std::uint32_t /*flags*/,
    CMBlockBufferRef* blockBufferOut) {
    // Every block is 16-byte aligned already, so the alignment flag asks for nothing more.
    if (buffer == nullptr || (bufferListSizeNeededOut == nullptr && bufferListOut == nullptr) ||
        (bufferListOut != nullptr && blockBufferOut == nullptr) ||
        blockBufferStructureAllocator != nullptr || blockBufferBlockAllocator != nullptr) {
        return kCMSampleBufferError_RequiredParameterMissing;
    }
    const auto* sample = audioBuffer(buffer);
    if (!sample->isValid()) {
        return kCMSampleBufferError_Invalidated;
    }
    const SampleBlock* block = sample->block();
    if (block == nullptr) {
        return kCMSampleBufferError_BufferNotReady;
    }
    const auto& regions = block->regions();
    const auto count = static_cast<std::uint32_t>(regions.size());
    const std::size_t needed = coreaudio::audioBufferListSize(count);
    // Written before the capacity check, so a call that fails with ArrayTooSmall still tells the
    // caller how much to allocate.
    if (bufferListSizeNeededOut != nullptr) {
        *bufferListSizeNeededOut = needed;
    }
    // A size query ends here without retaining the block, so it leaves the caller nothing to
    // release.
    if (bufferListOut == nullptr) {
        return 0;
    }
    if (bufferListSize < needed) {
        return kCMSampleBufferError_ArrayTooSmall;
    }
    bufferListOut->mNumberBuffers = count;
    auto entries = coreaudio::buffersOf(*bufferListOut);
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i].mNumberChannels = regions[i].numberChannels;
        entries[i].mDataByteSize = regions[i].byteSize;
        // Points into the shared block instead of copying, so a write through one list would show
        // in every other.
        entries[i].mData = block->dataOf(regions[i]);
    }
    // Retained only once nothing can fail any more, so error returns leak no reference. The caller
    // must balance it with a release.
    cf::CFRetain(block);
    *blockBufferOut = block;
    return 0;
}

}  // namespace coremedia

// PCM buffers: samples of their own, or a view of a caller's buffer list. Either way the buffer
// keeps its own list and channel pointers, so that changing the frame length never writes into
// the caller's list, and nothing it hands out reaches past the bytes it was given.
#include "av_audio/pcm_layout.h"
#include "platform/av_audio.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace avaudio {

using namespace coreaudio;

struct AVAudioPCMBuffer::Storage {
    simulated::PcmLayout layout;
    std::unique_ptr<std::byte[]> samples;  // null when wrapping a caller's list
    AudioBufferListPtr list;
    // Only the vector of the format's sample kind is filled; 32-bit integers have neither.
    std::vector<std::int16_t*> int16Channels;
    std::vector<float*> floatChannels;

    void pointChannelsAtList() {
        for (const AudioBuffer& buffer : buffersOf(*list)) {
            if (layout.kind == simulated::SampleKind::int16) {
                int16Channels.push_back(static_cast<std::int16_t*>(buffer.mData));
            } else if (layout.kind == simulated::SampleKind::float32) {
                floatChannels.push_back(static_cast<float*>(buffer.mData));
            }
        }
    }
};

AVAudioPCMBuffer::AVAudioPCMBuffer(AVAudioFormatPtr format, std::unique_ptr<Storage> storage)
    : format_(std::move(format)), storage_(std::move(storage)) {}

AVAudioPCMBuffer::~AVAudioPCMBuffer() = default;

AVAudioPCMBufferPtr AVAudioPCMBuffer::initWithPCMFormat(const AVAudioFormatPtr& format,
                                                        AVAudioFrameCount frameCapacity) {
    if (!format || frameCapacity == 0) {
        return nullptr;
    }
    // The format's constructor is public, so its description is checked here again.
    const auto layout = simulated::pcmLayoutOf(format->streamDescription());
    if (!layout) {
        return nullptr;
    }
    const std::uint64_t bufferBytes = std::uint64_t{frameCapacity} * layout->bytesPerBufferFrame;
    if (bufferBytes > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;  // one buffer's size must fit its list entry
    }
    if (layout->bufferCount > std::numeric_limits<std::size_t>::max() / bufferBytes) {
        return nullptr;
    }
    try {
        auto storage = std::make_unique<Storage>();
        storage->layout = *layout;
        // One zeroed block for all buffers; each buffer starts on a multiple of its sample size.
        storage->samples = std::make_unique<std::byte[]>(bufferBytes * layout->bufferCount);
        storage->list = allocateAudioBufferList(layout->bufferCount);
        std::byte* next = storage->samples.get();
        for (AudioBuffer& buffer : buffersOf(*storage->list)) {
            buffer.mNumberChannels = layout->channelsPerBuffer;
            buffer.mData = next;
            next += bufferBytes;
        }
        storage->pointChannelsAtList();
        auto buffer = std::make_shared<AVAudioPCMBuffer>(format, std::move(storage));
        buffer->frameCapacity_ = frameCapacity;
        buffer->setFrameLength(0);
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;  // a capacity or channel count beyond memory: refused like any other
    }
}

AVAudioPCMBufferPtr AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(
    const AVAudioFormatPtr& format, const AudioBufferList* list) {
    if (!format || list == nullptr) {
        return nullptr;
    }
    const auto layout = simulated::pcmLayoutOf(format->streamDescription());
    if (!layout || list->mNumberBuffers != layout->bufferCount) {
        return nullptr;
    }
    AVAudioFrameCount frames = std::numeric_limits<AVAudioFrameCount>::max();
    for (const AudioBuffer& buffer : buffersOf(*list)) {
        if (buffer.mNumberChannels != layout->channelsPerBuffer) {
            return nullptr;
        }
        if (buffer.mData == nullptr && buffer.mDataByteSize != 0) {
            return nullptr;
        }
        // The channel pointers are typed; samples off their alignment cannot be read as such.
        if (reinterpret_cast<std::uintptr_t>(buffer.mData) % layout->bytesPerSample != 0) {
            return nullptr;
        }
        frames = std::min(frames, buffer.mDataByteSize / layout->bytesPerBufferFrame);
    }
    try {
        auto storage = std::make_unique<Storage>();
        storage->layout = *layout;
        storage->list = allocateAudioBufferList(layout->bufferCount);
        std::ranges::copy(buffersOf(*list), buffersOf(*storage->list).begin());
        storage->pointChannelsAtList();
        auto buffer = std::make_shared<AVAudioPCMBuffer>(format, std::move(storage));
        buffer->frameCapacity_ = frames;
        buffer->setFrameLength(frames);
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount length) {
    if (length > frameCapacity_) {
        return;
    }
    frameLength_ = length;
    // Cannot overflow: the capacity's bytes were checked to fit when the buffer was made.
    const std::uint32_t bytes = length * storage_->layout.bytesPerBufferFrame;
    for (AudioBuffer& buffer : buffersOf(*storage_->list)) {
        buffer.mDataByteSize = bytes;
    }
}

std::int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
    return storage_->int16Channels.empty() ? nullptr : storage_->int16Channels.data();
}

float* const* AVAudioPCMBuffer::floatChannelData() const {
    return storage_->floatChannels.empty() ? nullptr : storage_->floatChannels.data();
}

const AudioBufferList* AVAudioPCMBuffer::audioBufferList() const {
    return storage_->list.get();
}

}  // namespace avaudio

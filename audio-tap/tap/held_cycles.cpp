/*
 * Packs the buffers of one IO cycle end to end into a single block and queues that copy, its list
 * pointing into the block; the storage comes from the spare cycle that a release leaves behind.
 */
#include "audio-tap/tap/held_cycles.h"

#include <cstring>

namespace tovrin::audiotap {

using namespace coreaudio;

void HeldCycles::hold(const AudioBufferList& input, std::uint64_t hostTime, std::uint32_t frames) {
    Cycle cycle = std::move(spare_);
    std::size_t total = 0;
    for (const AudioBuffer& buffer : buffersOf(input)) {
        total += buffer.mData != nullptr ? buffer.mDataByteSize : 0;
    }
    // Sized in full before any pointer into it is taken, because growing it later could move the
    // block and leave earlier mData pointers dangling.
    cycle.bytes.resize(total);  // within the capacity it had, for a steady device
    if (!cycle.list || cycle.list->mNumberBuffers != input.mNumberBuffers) {
        cycle.list = allocateAudioBufferList(input.mNumberBuffers);
    }
    std::size_t offset = 0;
    auto copies = buffersOf(*cycle.list);
    std::size_t index = 0;
    for (const AudioBuffer& buffer : buffersOf(input)) {
        AudioBuffer& copy = copies[index++];
        copy.mNumberChannels = buffer.mNumberChannels;
        copy.mDataByteSize = buffer.mData != nullptr ? buffer.mDataByteSize : 0;
        copy.mData = cycle.bytes.data() + offset;
        if (copy.mDataByteSize > 0) {
            std::memcpy(copy.mData, buffer.mData, copy.mDataByteSize);
        }
        offset += copy.mDataByteSize;
    }
    cycle.hostTime = hostTime;
    cycle.frames = frames;
    frames_ += frames;
    // Moving the vector keeps its block in place, so the list's pointers stay valid in the queue.
    cycles_.push_back(std::move(cycle));
}

}  // namespace tovrin::audiotap

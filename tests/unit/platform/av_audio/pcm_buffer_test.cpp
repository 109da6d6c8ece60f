// PCM buffers: owned ones hand out one zeroed region per buffer of the format; wrapped ones read
// a caller's list where it lies, refuse lists that do not fit the format, and never count a
// frame that some buffer does not wholly hold. The AddressSanitizer build checks that reading
// every frame a buffer claims stays inside the caller's memory.
#include "audio_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace avaudio_test {
namespace {

using namespace coreaudio;

TEST(AVAudioPCMBufferCapacity, OwnsZeroedSamplesPerBufferOfTheFormat) {
    struct Case {
        Samples samples;
        std::uint32_t channels;
        bool interleaved;
        AVAudioFrameCount capacity;
    };
    const Case cases[] = {
        {Samples::int16, 1, true, 203},    {Samples::float32, 2, true, 512},
        {Samples::float32, 2, false, 512}, {Samples::int16, 3, false, 7},
        {Samples::int32, 2, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch interleaved " << c.interleaved);
        const auto format = pcmFormat(c.samples, 48000, c.channels, c.interleaved);
        const auto buffer = AVAudioPCMBuffer::initWithPCMFormat(format, c.capacity);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->frameCapacity(), c.capacity);
        EXPECT_EQ(buffer->frameLength(), 0U);
        EXPECT_EQ(buffer->format(), format);

        const std::uint32_t bufferCount = c.interleaved ? 1 : c.channels;
        const std::uint32_t frameBytes =
            format->bytesPerSample() * (c.interleaved ? c.channels : 1);
        const AudioBufferList& list = *buffer->audioBufferList();
        ASSERT_EQ(list.mNumberBuffers, bufferCount);
        // Each buffer is whole and its own: writing all of one leaves the others zero.
        std::vector<const std::byte*> starts;
        for (const AudioBuffer& entry : buffersOf(list)) {
            EXPECT_EQ(entry.mNumberChannels, c.interleaved ? c.channels : 1);
            EXPECT_EQ(entry.mDataByteSize, 0U);  // follows the frame length
            ASSERT_NE(entry.mData, nullptr);
            const auto* bytes = static_cast<const std::byte*>(entry.mData);
            EXPECT_TRUE(std::all_of(bytes, bytes + std::size_t{c.capacity} * frameBytes,
                                    [](std::byte b) { return b == std::byte{0}; }));
            starts.push_back(bytes);
        }
        std::memset(list.mBuffers[0].mData, 0x7F, std::size_t{c.capacity} * frameBytes);
        for (std::size_t i = 1; i < starts.size(); ++i) {
            EXPECT_EQ(*starts[i], std::byte{0});
        }

        buffer->setFrameLength(c.capacity);
        for (const AudioBuffer& entry : buffersOf(list)) {
            EXPECT_EQ(entry.mDataByteSize, c.capacity * frameBytes);
        }
        buffer->setFrameLength(c.capacity + 1);  // beyond the capacity: ignored
        EXPECT_EQ(buffer->frameLength(), c.capacity);

        // Channel pointers of the format's kind only, one per buffer, at the buffers.
        const bool isFloat = c.samples == Samples::float32;
        const bool isInt16 = c.samples == Samples::int16;
        EXPECT_EQ(buffer->floatChannelData() != nullptr, isFloat);
        EXPECT_EQ(buffer->int16ChannelData() != nullptr, isInt16);
        for (std::uint32_t b = 0; b < bufferCount; ++b) {
            const void* channel = isFloat ? static_cast<const void*>(buffer->floatChannelData()[b])
                                  : isInt16
                                      ? static_cast<const void*>(buffer->int16ChannelData()[b])
                                      : list.mBuffers[b].mData;
            EXPECT_EQ(channel, list.mBuffers[b].mData);
        }
    }
}

TEST(AVAudioPCMBufferCapacity, RefusesWhatItCannotHold) {
    const auto stereo = pcmFormat(Samples::float32, 48000, 2, true);
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormat(nullptr, 512), nullptr);
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormat(stereo, 0), nullptr);
    // One buffer of 2^29 stereo float frames is 4 GiB: more than a list entry can count.
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormat(stereo, 1U << 29), nullptr);
    // The format's constructor is public and checks nothing; the buffer does.
    auto description = pcmDescription(Samples::int32, 48000, 1, true);
    description.mBitsPerChannel = 24;
    const auto unchecked = std::make_shared<const AVAudioFormat>(description);
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormat(unchecked, 512), nullptr);
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(unchecked,
                                                                  allocateAudioBufferList(1).get()),
              nullptr);
}

// Caller memory for the wrapping cases: enough for any of them, aligned for any sample.
struct CallerMemory {
    alignas(16) std::byte left[4200];
    alignas(16) std::byte right[4200];
};

TEST(AVAudioPCMBufferNoCopy, WrapsListsThatFitAndRefusesTheRest) {
    struct Entry {
        std::uint32_t channels;
        std::uint32_t bytes;
        int data;  // 0 none, 1 left, 2 right, 3 left + 1 byte (misaligned)
    };
    struct Case {
        const char* name;
        std::uint32_t channels;
        bool interleaved;
        std::vector<Entry> entries;
        bool accepted;
        AVAudioFrameCount frames;
    };
    const Case cases[] = {
        {"interleaved stereo", 2, true, {{2, 4096, 1}}, true, 512},
        {"a part of a frame at the end", 2, true, {{2, 4100, 1}}, true, 512},
        {"less than one frame", 2, true, {{2, 7, 1}}, true, 0},
        {"apart, the smaller buffer counts", 2, false, {{1, 2048, 1}, {1, 1026, 2}}, true, 256},
        {"apart, the smaller buffer first", 2, false, {{1, 1026, 1}, {1, 2048, 2}}, true, 256},
        {"mono", 1, true, {{1, 2048, 1}}, true, 512},
        {"empty, no data", 2, true, {{2, 0, 0}}, true, 0},
        {"no buffers", 2, true, {}, false, 0},
        {"more buffers than the format has", 2, true, {{2, 4096, 1}, {2, 4096, 2}}, false, 0},
        {"more buffers than channels", 2, false, {{1, 4096, 1}, {1, 4096, 2}, {1, 8, 1}}, false, 0},
        {"fewer buffers than channels", 2, false, {{1, 4096, 1}}, false, 0},
        {"one channel in an interleaved stereo buffer", 2, true, {{1, 4096, 1}}, false, 0},
        {"two channels in a buffer of one", 2, false, {{2, 4096, 1}, {1, 4096, 2}}, false, 0},
        {"null data with a size", 2, true, {{2, 4096, 0}}, false, 0},
        {"null data with a size, second buffer", 2, false, {{1, 4096, 1}, {1, 8, 0}}, false, 0},
        {"samples off their alignment", 2, true, {{2, 4096, 3}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallerMemory memory{};
        const auto format = pcmFormat(Samples::float32, 48000, c.channels, c.interleaved);
        auto list = allocateAudioBufferList(static_cast<std::uint32_t>(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& e = c.entries[i];
            void* data[] = {nullptr, memory.left, memory.right, memory.left + 1};
            buffersOf(*list)[i] = AudioBuffer{e.channels, e.bytes, data[e.data]};
        }
        const std::vector<AudioBuffer> before(buffersOf(*list).begin(), buffersOf(*list).end());
        const auto buffer = AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(format, list.get());
        ASSERT_EQ(buffer != nullptr, c.accepted);
        if (!buffer) {
            continue;
        }
        EXPECT_EQ(buffer->frameLength(), c.frames);
        EXPECT_EQ(buffer->frameCapacity(), c.frames);
        // The caller's samples, not a copy.
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(static_cast<void*>(buffer->floatChannelData()[i]), list->mBuffers[i].mData);
        }
        // Every sample the buffer claims is readable (ASan checks the reach) and the buffer's
        // list says no more than that.
        float sum = 0;
        for (std::size_t b = 0; b < c.entries.size(); ++b) {
            const std::size_t samples = std::size_t{c.frames} * (c.interleaved ? c.channels : 1);
            EXPECT_LE(samples * sizeof(float), c.entries[b].bytes);
            for (std::size_t i = 0; i < samples; ++i) {
                sum += buffer->floatChannelData()[b][i];
            }
        }
        EXPECT_EQ(sum, 0.0F);
        // Changing the frame length changes the buffer's own list, never the caller's.
        buffer->setFrameLength(c.frames / 2);
        EXPECT_EQ(buffer->frameLength(), c.frames / 2);
        EXPECT_EQ(buffer->audioBufferList()->mBuffers[0].mDataByteSize,
                  c.frames / 2 * format->streamDescription().mBytesPerFrame);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(list->mBuffers[i].mDataByteSize, before[i].mDataByteSize);
        }
    }
    EXPECT_EQ(AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(
                  pcmFormat(Samples::float32, 48000, 1, true), nullptr),
              nullptr);
}

}  // namespace
}  // namespace avaudio_test

// Buffer lists of more than one buffer, as non-interleaved audio needs them: the list is laid
// out as Core Audio lays it out, and every entry it claims is memory the list owns (the
// AddressSanitizer build catches a list allocated too small).
#include <platform/core_audio_types.h>

#include <gtest/gtest.h>

namespace {

using namespace coreaudio;

TEST(AudioBufferListTest, HoldsAsManyEntriesAsItClaims) {
    struct Case {
        std::uint32_t buffers;
        std::size_t bytes;
    };
    for (const Case c : {Case{0, sizeof(AudioBufferList)}, Case{1, sizeof(AudioBufferList)},
                         Case{2, sizeof(AudioBufferList) + sizeof(AudioBuffer)},
                         Case{8, sizeof(AudioBufferList) + 7 * sizeof(AudioBuffer)}}) {
        SCOPED_TRACE(c.buffers);
        EXPECT_EQ(audioBufferListSize(c.buffers), c.bytes);
        const AudioBufferListPtr list = allocateAudioBufferList(c.buffers);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->mNumberBuffers, c.buffers);
        const auto entries = buffersOf(*list);
        ASSERT_EQ(entries.size(), c.buffers);
        float samples[8] = {};
        for (std::uint32_t i = 0; i < c.buffers; ++i) {
            EXPECT_EQ(entries[i].mData, nullptr);
            EXPECT_EQ(entries[i].mDataByteSize, 0U);
            entries[i].mNumberChannels = 1;
            entries[i].mDataByteSize = sizeof(float);
            entries[i].mData = &samples[i];
        }
        // The entries are the list's own: what was written through the span is what the list
        // holds, the last one included.
        if (c.buffers > 0) {
            EXPECT_EQ(list->mBuffers[c.buffers - 1].mData, &samples[c.buffers - 1]);
        }
    }
}

}  // namespace

// The lending of a sample buffer's samples: what the two-step buffer-list call writes, when it
// refuses, and that the retained block keeps the samples alive after the sample buffer is gone.
#include "platform/core_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace coremedia;

// Builds sample buffers of 16 kHz mono float audio, lends their samples out and reads their
// properties back. floats() supplies raw bytes and floatMono() the format; Sample joins them into
// a live buffer, which the tests pass to the calls under test. The lending tests cover one
// successful size-then-list sequence and a table of refused calls. The remaining tests cover
// stored properties, invalidation, a rejected sample count and the conversion of times to seconds.
std::vector<std::byte> floats(std::initializer_list<float> values) {
    std::vector<std::byte> bytes(values.size() * sizeof(float));
    if (!bytes.empty()) {  // an empty list may have no storage at all
        std::memcpy(bytes.data(), values.begin(), bytes.size());
    }
    return bytes;
}

// The size fields must agree with each other: one 32-bit channel makes a 4-byte frame, and with
// one frame per packet a packet is 4 bytes too.
AudioStreamBasicDescription floatMono() {
    AudioStreamBasicDescription description;
    description.mSampleRate = 16000;
    description.mFormatID = coreaudio::kAudioFormatLinearPCM;
    description.mFormatFlags = coreaudio::kAudioFormatFlagIsFloat;
    description.mBitsPerChannel = 32;
    description.mChannelsPerFrame = 1;
    description.mBytesPerFrame = 4;
    description.mFramesPerPacket = 1;
    description.mBytesPerPacket = 4;
    return description;
}

// A sample buffer and its format, released at the end of the test.
struct Sample {
    CMAudioFormatDescriptionRef format = nullptr;
    CMSampleBufferRef buffer = nullptr;
    // The sample count is passed on as given and never derived from the bytes. EXPECT is used
    // because the ASSERT macros return from the function, which a constructor does not allow.
    Sample(CMItemCount count, std::optional<std::vector<CMAudioBufferContents>> buffers) {
        const auto description = floatMono();
        EXPECT_EQ(CMAudioFormatDescriptionCreate(&description, &format), 0);
        EXPECT_EQ(
            CMAudioSampleBufferCreate(format, count, CMTimeMake(3, 2), std::move(buffers), &buffer),
            0);
    }
    ~Sample() {
        cf::CFRelease(buffer);
        cf::CFRelease(format);
    }
};

TEST(SampleBuffer, LendsEachBufferAlignedAndKeepsItAliveThroughTheBlock) {
    // Held by pointer so that the test can destroy it halfway through. The first buffer is 12
    // bytes long, so packing the samples end to end would put the last buffer off a 16-byte
    // boundary.
    auto sample = std::make_unique<Sample>(
        2, std::vector<CMAudioBufferContents>{
               {1, floats({0.5F, -0.5F, 0.25F})}, {1, std::nullopt}, {2, floats({1.0F})}});
    std::size_t needed = 0;
    // First step: with no list and no block, the call only reports the size. The buffer without
    // data still counts, hence room for three entries.
    ASSERT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
                  sample->buffer, &needed, nullptr, 0, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(needed, coreaudio::audioBufferListSize(3));

    auto list = coreaudio::allocateAudioBufferList(3);
    CMBlockBufferRef block = nullptr;
    // Second step: the size from the first call is passed back as the room available in the list.
    ASSERT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
                  sample->buffer, nullptr, list.get(), needed, nullptr, nullptr,
                  kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &block),
              0);
    ASSERT_NE(block, nullptr);
    sample.reset();  // the block alone keeps the samples

    const auto entries = coreaudio::buffersOf(*list);
    ASSERT_EQ(entries.size(), 3U);
    // Three floats of 4 bytes each; padding added for alignment must not show up in the size.
    EXPECT_EQ(entries[0].mDataByteSize, 12U);
    // A buffer without data keeps its place in the list, so the third buffer is still found at
    // index 2.
    EXPECT_EQ(entries[1].mData, nullptr);
    EXPECT_EQ(entries[1].mDataByteSize, 0U);
    EXPECT_EQ(entries[2].mNumberChannels, 2U);
    // The middle entry is left out because its null pointer would pass the alignment check without
    // proving anything.
    for (const auto& entry : {entries[0], entries[2]}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry.mData) % 16, 0U);
    }
    EXPECT_EQ(static_cast<const float*>(entries[0].mData)[2], 0.25F);
    EXPECT_EQ(static_cast<const float*>(entries[2].mData)[0], 1.0F);
    // Released only after the last read, since the entries point at samples that the block keeps
    // alive.
    cf::CFRelease(block);
}

TEST(SampleBuffer, RefusesWithoutWritingAnything) {
    // The second buffer is present but empty. It still needs an entry, which is what makes a list
    // sized for one too small.
    Sample withData(1, std::vector<CMAudioBufferContents>{{1, floats({0.5F})}, {1, floats({})}});
    // Here the whole set of buffers is absent, unlike a single buffer without data, and the size
    // request is refused as not ready.
    Sample withoutData(1, std::nullopt);
    Sample invalidated(1, std::vector<CMAudioBufferContents>{{1, floats({0.5F})}});
    CMSampleBufferInvalidate(invalidated.buffer);
    const std::size_t twoEntries = coreaudio::audioBufferListSize(2);

    struct Row {
        const char* name;
        CMSampleBufferRef buffer;
        bool askSize;
        std::size_t listSize;  // 0: no list
        bool wantBlock;
        OSStatus expected;
    };
    const Row rows[] = {
        {"no sample buffer", nullptr, true, 0, false,
         kCMSampleBufferError_RequiredParameterMissing},
        {"neither out-parameter", withData.buffer, false, 0, false,
         kCMSampleBufferError_RequiredParameterMissing},
        {"a list without a block out", withData.buffer, false, twoEntries, false,
         kCMSampleBufferError_RequiredParameterMissing},
        {"a list one entry short", withData.buffer, false, coreaudio::audioBufferListSize(1), true,
         kCMSampleBufferError_ArrayTooSmall},
        {"no data yet", withoutData.buffer, true, 0, false, kCMSampleBufferError_BufferNotReady},
        {"invalidated", invalidated.buffer, true, twoEntries, true,
         kCMSampleBufferError_Invalidated},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Arbitrary marker values: if a refused call wrote the size or the entry count, the checks
        // below would no longer find 12345 or 77.
        std::size_t needed = 12345;
        // Storage is for two entries in every row; only the size passed to the call varies.
        auto list = coreaudio::allocateAudioBufferList(2);
        list->mNumberBuffers = 77;
        CMBlockBufferRef block = nullptr;
        const OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
            row.buffer, row.askSize ? &needed : nullptr, row.listSize ? list.get() : nullptr,
            row.listSize, nullptr, nullptr, 0, row.wantBlock ? &block : nullptr);
        EXPECT_EQ(status, row.expected);
        EXPECT_EQ(list->mNumberBuffers, 77U);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(needed, 12345U);
    }
}

TEST(SampleBuffer, ReadsBackWhatItWasMadeOf) {
    // One float stands behind a claimed 1024 samples, so the count read back must be the one given
    // at creation, not one worked out from the data.
    Sample sample(1024, std::vector<CMAudioBufferContents>{{1, floats({0.0F})}});
    EXPECT_TRUE(CMSampleBufferIsValid(sample.buffer));
    EXPECT_EQ(CMSampleBufferGetNumSamples(sample.buffer), 1024);
    EXPECT_EQ(CMSampleBufferGetFormatDescription(sample.buffer), sample.format);
    EXPECT_EQ(CMAudioFormatDescriptionGetStreamBasicDescription(sample.format)->mSampleRate,
              16000.0);
    // The constructor stamps each buffer with 3/2, that is 1.5 seconds.
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sample.buffer)), 1.5);
    CMSampleBufferInvalidate(sample.buffer);
    EXPECT_FALSE(CMSampleBufferIsValid(sample.buffer));

    CMSampleBufferRef negative = nullptr;
    // A negative count must fail and leave the out-parameter null, so there is nothing to release.
    EXPECT_NE(CMAudioSampleBufferCreate(sample.format, -1, kCMTimeInvalid, std::nullopt, &negative),
              0);
    EXPECT_EQ(negative, nullptr);
}

TEST(CMTime, SecondsOfValidTimesOnly) {
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(-3, 4)), -0.75);
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    // A timescale of zero must give NaN, not the infinity that a plain floating-point 1/0 would
    // produce.
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(CMTimeMake(1, 0))));
}

}  // namespace

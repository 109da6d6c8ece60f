// Core Media, as far as the capture tool uses it: audio sample buffers with their format
// description, their presentation time, and the buffer list that lends out their samples.
//
// Sample buffers, format descriptions and block buffers are Core Foundation objects: a function
// with Create in its name, and the buffer-list call's block buffer, give the caller one
// reference, which it gives back with cf::CFRelease; a Get function gives none (retain what must
// outlive the sample buffer). None is tied to a thread; a sample buffer is read by one thread at
// a time (the stream's sample queue).
#pragma once

#include "platform/core_audio_types.h"
#include "platform/core_foundation.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace coremedia {

using coreaudio::AudioBufferList;
using coreaudio::AudioStreamBasicDescription;
using coreaudio::OSStatus;
using CMItemCount = std::int64_t;

// Statuses of the sample-buffer calls.
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
inline constexpr OSStatus kCMSampleBufferError_BufferNotReady = -12742;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;
inline constexpr OSStatus kCMSampleBufferError_Invalidated = -12744;
inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;

// A rational time: value / timescale seconds. Only a time with the valid flag means anything.
inline constexpr std::uint32_t kCMTimeFlags_Valid = 1U << 0;
struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;
};
inline constexpr CMTime kCMTimeInvalid{};
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale);
// value / timescale as a 64-bit float; NaN for an invalid time or a timescale that is not
// positive.
double CMTimeGetSeconds(CMTime time);

// The format of the samples of a sample buffer: for audio, a stream description.
class CMFormatDescription : public cf::Object {
  public:
    // Null when the description is not of audio.
    virtual const AudioStreamBasicDescription* audioStreamBasicDescription() const = 0;
};
using CMFormatDescriptionRef = const CMFormatDescription*;
using CMAudioFormatDescriptionRef = const CMFormatDescription*;

// Memory that keeps a sample buffer's samples alive while a buffer list lent out of it is read.
class CMBlockBuffer : public cf::Object {};
using CMBlockBufferRef = const CMBlockBuffer*;

// Audio samples with their format and presentation time. Made by CMAudioSampleBufferCreate.
class CMSampleBuffer : public cf::Object {};
using CMSampleBufferRef = const CMSampleBuffer*;

// Creation, as the platform's screen-capture stream does it and as tests do.
//
// An audio format description from a stream description (one reference). Any description is
// accepted, as Core Media keeps what it is given; InvalidParameter without one.
OSStatus CMAudioFormatDescriptionCreate(const AudioStreamBasicDescription* description,
                                        CMAudioFormatDescriptionRef* formatDescriptionOut);

// The samples of one buffer of a sample buffer's list: its channel count, and its bytes or no
// data at all (a null mData with a size of 0).
struct CMAudioBufferContents {
    std::uint32_t numberChannels = 0;
    std::optional<std::vector<std::byte>> bytes;
};

// An audio sample buffer (one reference): `format` (retained; may be null, for a buffer whose
// format is unknown), `numSamples` frames, its presentation time, and the buffer list's
// buffers, copied into one block buffer. Without `buffers` the sample buffer has no data yet
// and cannot lend out a list. Core Media believes the caller: the sample count is not checked
// against the bytes, so a buffer may hold fewer samples than the count says, and readers must
// go by each buffer's mDataByteSize. InvalidParameter for a negative count.
OSStatus CMAudioSampleBufferCreate(CMAudioFormatDescriptionRef format, CMItemCount numSamples,
                                   CMTime presentationTimeStamp,
                                   std::optional<std::vector<CMAudioBufferContents>> buffers,
                                   CMSampleBufferRef* sampleBufferOut);
// Makes the buffer invalid for good; later buffer-list calls answer Invalidated.
void CMSampleBufferInvalidate(CMSampleBufferRef buffer);

// Reading.
bool CMSampleBufferIsValid(CMSampleBufferRef buffer);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer);
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description);
CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);

// Asks for each buffer's data to start on a 16-byte boundary.
inline constexpr std::uint32_t kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment = 1U << 0;

// Lends out the sample buffer's samples as a buffer list. With `bufferListSizeNeededOut` it
// writes the bytes a list of this buffer takes; with `bufferListOut` it fills that list (of
// `bufferListSize` bytes, ArrayTooSmall when fewer than needed), each entry pointing into a
// block buffer that is retained for the caller through `blockBufferOut` (required with a list).
// Both may be asked in one call. The allocators are not used here and must be null.
// RequiredParameterMissing without a buffer or without either out-parameter, BufferNotReady for
// a buffer without data, Invalidated for an invalidated one; nothing is written then.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef buffer, std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
    std::size_t bufferListSize, const void* blockBufferStructureAllocator,
    const void* blockBufferBlockAllocator, std::uint32_t flags, CMBlockBufferRef* blockBufferOut);

}  // namespace coremedia

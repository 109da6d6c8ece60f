// Sample buffers of every shape the stream could hand over (format fields, buffer counts,
// channel counts, byte sizes, sample counts and samples) through the conversion. The format
// always passes the checks (float32 linear PCM at a rate whose integer part is 16000), since
// the other formats end the process by design; what is explored is the reading of the list.
// A result must hold two bytes per sample and never the value -32768.
#include "audio-tap/sck/pcm16.h"

#include "support/sample_buffers.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using coremedia::CMAudioBufferContents;
using coremedia::CMItemCount;
using tovrin_test::SampleBuffer;
using tovrin_test::SampleSpec;

std::uint32_t channelCount(FuzzedDataProvider& input) {
    // Mostly small counts, sometimes any 32-bit count, so that the size arithmetic is tried.
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 4)
                               : input.ConsumeIntegral<std::uint32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    SampleSpec spec;
    switch (input.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            spec.format = SampleSpec::Format::noDescription;
            break;
        case 1:
            spec.format = SampleSpec::Format::noStreamDescription;
            break;
        default:
            break;
    }
    // Any flags beside the float flag, any channel and frame fields, a rate in [16000, 16001).
    spec.description.mFormatFlags =
        input.ConsumeIntegral<std::uint32_t>() | coreaudio::kAudioFormatFlagIsFloat;
    spec.description.mChannelsPerFrame = input.ConsumeIntegral<std::uint32_t>();
    spec.description.mBytesPerFrame = input.ConsumeIntegral<std::uint32_t>();
    spec.description.mSampleRate = 16000.0 + input.ConsumeProbability<double>() * 0.999;

    const bool notReady = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool invalidate = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool anyCount = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    CMItemCount frames = anyCount ? input.ConsumeIntegral<CMItemCount>()
                                  : input.ConsumeIntegralInRange<CMItemCount>(0, 512);
    const auto bufferCount = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    bool anyData = false;
    if (!notReady) {
        std::vector<CMAudioBufferContents> buffers(bufferCount);
        for (auto& buffer : buffers) {
            buffer.numberChannels = channelCount(input);
            if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
                const auto bytes = input.ConsumeIntegralInRange<std::size_t>(0, 8192);
                buffer.bytes = input.ConsumeBytes<std::byte>(bytes);
                anyData = true;
            }
        }
        spec.buffers = std::move(buffers);
    }
    // With no bytes to bound it, a huge count would only measure the allocator.
    if (!anyData && frames > 1 << 16) {
        frames %= 1 << 16;
    }
    spec.frames = frames;

    SampleBuffer buffer(spec);
    if (buffer.status() != 0) {
        return 0;  // a negative count: Core Media makes no buffer
    }
    if (invalidate) {
        coremedia::CMSampleBufferInvalidate(buffer.get());
    }
    const auto result = tovrin::audiotap::pcm16(buffer.get());
    if (result) {
        if (frames <= 0 || result->size() != 2 * static_cast<std::size_t>(frames)) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < result->size(); i += 2) {
            if ((*result)[i] == 0x00 && (*result)[i + 1] == 0x80) {
                __builtin_trap();
            }
        }
    }
    return 0;
}

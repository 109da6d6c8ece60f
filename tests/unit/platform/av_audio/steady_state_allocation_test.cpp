// The conversion runs on the IO queue at every cycle, where a trip into the allocator can take
// a lock held by another thread. After the first cycles have sized libsoxr's queues, a cycle of
// the capture (wrap the IO list, one output buffer of the capture's own, convert) allocates
// nothing inside the converter. Counted at the C allocator, which libsoxr and operator new
// both reach; the program replaces malloc for that, so it has its own executable and no
// sanitizer build (the sanitizers replace the allocator themselves).
#include "audio_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRIN_ALLOCATOR_REPLACED 0
#else
#define TOVRIN_ALLOCATOR_REPLACED 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void count() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if TOVRIN_ALLOCATOR_REPLACED
// glibc's own entry points, which its free() pairs with.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12;  // ENOMEM
    }
    *out = pointer;
    return 0;
}
}
#endif

namespace avaudio_test {
namespace {

using enum AVAudioConverterInputStatus;

TEST(AVAudioConverterAllocation, NoneInSteadyState) {
#if !TOVRIN_ALLOCATOR_REPLACED
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#else
    struct Case {
        Samples samples;
        double rate;
        std::uint32_t channels;
        bool interleaved;
    };
    const Case cases[] = {
        {Samples::float32, 48000, 1, true},
        {Samples::float32, 48000, 2, false},
        {Samples::int16, 44100, 2, true},
        {Samples::float32, 16000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
        const auto format = pcmFormat(c.samples, c.rate, c.channels, c.interleaved);
        const auto converter = AVAudioConverter::initFromFormat(format, targetFormat());
        ASSERT_NE(converter, nullptr);
        // The IO cycle's list and the output buffer belong to the caller, made once here.
        const std::vector<double> gains(c.channels, 1.0);
        const auto source = bufferOf(format, sine(1000, 0.5, c.rate, 0, 512), gains);
        const AudioBufferList* list = source->audioBufferList();
        // The capture's room: the converted input and 32 frames.
        const auto capacity = static_cast<AVAudioFrameCount>(std::ceil(512 * 16000 / c.rate) + 32);
        const auto output = AVAudioPCMBuffer::initWithPCMFormat(targetFormat(), capacity);
        AVAudioPCMBufferPtr input;
        bool consumed = false;
        const AVAudioConverterInputBlock block = [&](AVAudioPacketCount,
                                                     AVAudioConverterInputStatus* status) {
            *status = consumed ? AVAudioConverterInputStatus_NoDataNow
                               : AVAudioConverterInputStatus_HaveData;
            const bool first = !consumed;
            consumed = true;
            return first ? input : nullptr;
        };
        const auto cycle = [&] {
            input = AVAudioPCMBuffer::initWithPCMFormatBufferListNoCopy(format, list);
            const long before = allocations.load();
            counting = true;
            consumed = false;
            const auto status = converter->convertToBuffer(*output, nullptr, block);
            counting = false;
            EXPECT_NE(status, AVAudioConverterOutputStatus::AVAudioConverterOutputStatus_Error);
            return allocations.load() - before;
        };
        long warmUp = 0;
        for (int i = 0; i < 200; ++i) {
            warmUp += cycle();
        }
        long steady = 0;
        for (int i = 0; i < 2000; ++i) {
            steady += cycle();
        }
        EXPECT_EQ(steady, 0) << "warm-up took " << warmUp;
    }
#endif
}

}  // namespace
}  // namespace avaudio_test

// writeFrame against raw write() of the same bytes, both into a pipe that another thread
// drains, so that the only difference is the framing (one allocation, the header, one copy).
#include "audio-tap/contract/frame_stream.h"
#include "common/write_all.h"
#include "drained_output.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t frameBytes = 340;
constexpr std::size_t payloadBytes = frameBytes - tovrin::audiotap::headerBytes;

void rawWrite(benchmark::State& state) {
    std::vector<std::byte> frame(frameBytes, std::byte{0x11});
    tovrin_bench::DrainedStandardOutput output;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(1, frame.data(), frame.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

void writeFrame(benchmark::State& state) {
    std::vector<std::byte> payload(payloadBytes, std::byte{0x11});
    tovrin_bench::DrainedStandardOutput output;
    double timestampMs = 0;
    for (auto _ : state) {
        tovrin::audiotap::writeFrame(timestampMs, payload);
        timestampMs += 10.125;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

// The same bytes, already framed, through writeAllOrExit: separates the cost of building the frame
// from the cost of the write loop.
void writeAllPrebuilt(benchmark::State& state) {
    std::vector<std::byte> frame(frameBytes, std::byte{0x11});
    tovrin_bench::DrainedStandardOutput output;
    for (auto _ : state) {
        tovrin::writeAllOrExit(1, frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

BENCHMARK(rawWrite)->Name("frame_stream/reference_raw_write_340B")->MinTime(1.0);
BENCHMARK(writeAllPrebuilt)->Name("frame_stream/write_all_340B")->MinTime(1.0);
BENCHMARK(writeFrame)->Name("frame_stream/write_frame_340B")->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();

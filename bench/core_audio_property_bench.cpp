// A property read round trip through the platform layer (caller -> daemon -> receiver thread ->
// caller), against a bare Unix-socket ping-pong of the same message sizes between two threads.
// Both report the per-iteration median and 99th percentile as counters, beside Google
// Benchmark's mean.
#include "daemon/in_process_daemon.h"
#include "wire/message.h"
#include "wire/unix_socket.h"

#include <platform/core_audio.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using namespace coreaudio;

namespace {

// The daemon runs on a thread of its own for the whole program, as in the unit tests.
void startDaemonOnce() {
    static const bool started = [] {
        sim::startInProcessDaemon("tovrin-bench");
        return true;
    }();
    (void)started;
}

// The wire sizes of one 'ppid' read: the request and its reply with a 4-byte body.
std::pair<std::size_t, std::size_t> propertyReadSizes() {
    const std::string request =
        wire::encode(wire::Message{{{"id", 100000},
                                    {"op", "ca.get"},
                                    {"args",
                                     {{"object", 64},
                                      {"selector", kAudioProcessPropertyPID},
                                      {"scope", kAudioObjectPropertyScopeGlobal},
                                      {"element", 0}}}},
                                   {}});
    const std::string reply = wire::encode(wire::Message{
        {{"id", 100000}, {"status", 0}, {"result", {{"kind", "bytes"}}}}, std::string(4, '\0')});
    return {request.size(), reply.size()};
}

void readExactly(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) {
        return;
    }
    state.counters["p50_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

void bareSocketPingPong(benchmark::State& state) {
    const auto [requestBytes, replyBytes] = propertyReadSizes();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    std::thread echo([fd = fds[1], requestBytes = requestBytes, replyBytes = replyBytes] {
        std::vector<char> in(requestBytes);
        std::vector<char> out(replyBytes, 'r');
        for (;;) {
            std::size_t done = 0;
            while (done < in.size()) {
                const ssize_t n = ::read(fd, in.data() + done, in.size() - done);
                if (n <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
            wire::sendAll(fd, out.data(), out.size());
        }
    });
    std::vector<char> request(requestBytes, 'q');
    std::vector<char> reply(replyBytes);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        wire::sendAll(fds[0], request.data(), request.size());
        readExactly(fds[0], reply.data(), reply.size());
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    reportPercentiles(state, times);
}

void platformPropertyRead(benchmark::State& state) {
    startDaemonOnce();
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyProcessObjectList,
                                          kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID ids[8] = {};
    std::uint32_t size = sizeof ids;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, ids);
    const AudioObjectPropertyAddress pid{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal,
                                         0};
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::int32_t value = 0;
        std::uint32_t valueSize = sizeof value;
        if (AudioObjectGetPropertyData(ids[0], &pid, 0, nullptr, &valueSize, &value) != 0) {
            state.SkipWithError("the read failed");
            break;
        }
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    reportPercentiles(state, times);
}

// What one platform call costs the calling thread in CPU, against a bare client that sends the
// same request bytes to the same daemon over its own Unix socket and reads the reply's bytes
// without decoding them. Google Benchmark's CPU figure is the benchmark thread's own, so the
// daemon's work on its thread is not counted on either side.
// The first process object of the world, whose 'ppid' both sides read.
AudioObjectID firstProcessObject() {
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyProcessObjectList,
                                          kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID ids[8] = {};
    std::uint32_t size = sizeof ids;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, ids);
    return ids[0];
}

void bareClientSameBytes(benchmark::State& state) {
    startDaemonOnce();
    const AudioObjectID object = firstProcessObject();
    std::string error;
    const int fd = wire::connectToDaemon(wire::socketPathFromEnvironment(), error);
    if (fd < 0) {
        state.SkipWithError("no daemon");
        return;
    }
    const std::string hello = wire::encode(wire::Message{
        {{"id", 0}, {"op", "hello"}, {"args", {{"role", "control"}, {"name", "bench"}}}}, {}});
    auto roundTrip = [fd](const std::string& request) {
        wire::sendAll(fd, request.data(), request.size());
        char prefix[4];
        readExactly(fd, prefix, sizeof prefix);
        std::uint32_t rest = 0;
        std::memcpy(&rest, prefix, sizeof rest);
        char reply[512];
        if (rest > sizeof reply) {
            std::abort();
        }
        readExactly(fd, reply, rest);
    };
    roundTrip(hello);
    // The same 'ppid' read the platform call makes.
    const std::string request =
        wire::encode(wire::Message{{{"id", 100000},
                                    {"op", "ca.get"},
                                    {"args",
                                     {{"object", object},
                                      {"selector", kAudioProcessPropertyPID},
                                      {"scope", kAudioObjectPropertyScopeGlobal},
                                      {"element", 0}}}},
                                   {}});
    for (auto _ : state) {
        roundTrip(request);
    }
    ::close(fd);
}

void platformPropertyReadCpu(benchmark::State& state) {
    startDaemonOnce();
    const AudioObjectID object = firstProcessObject();
    const AudioObjectPropertyAddress pid{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal,
                                         0};
    for (auto _ : state) {
        std::int32_t value = 0;
        std::uint32_t valueSize = sizeof value;
        if (AudioObjectGetPropertyData(object, &pid, 0, nullptr, &valueSize, &value) != 0) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}

// The reference first: bench/ratios.mjs reads the first of a group as its reference.
[[maybe_unused]] const auto* reference =
    benchmark::RegisterBenchmark("PropertyRoundTrip/reference_bare_socket_ping_pong",
                                 bareSocketPingPong) -> UseRealTime();
[[maybe_unused]] const auto* platform =
    benchmark::RegisterBenchmark("PropertyRoundTrip/platform_property_read", platformPropertyRead)
        -> UseRealTime();
[[maybe_unused]] const auto* cpuReference = benchmark::RegisterBenchmark(
    "PropertyCallCpu/reference_bare_client_same_bytes", bareClientSameBytes);
[[maybe_unused]] const auto* cpuPlatform =
    benchmark::RegisterBenchmark("PropertyCallCpu/platform_property_read", platformPropertyReadCpu);

}  // namespace

BENCHMARK_MAIN();

// One poll of tovrin-mic-watch (appsUsingMic) against a simulated Mac with 500 process objects,
// 20 of them running input, next to the reference of one property read of the same kind (a
// process object's 'piri') measured in the same run.
#include "mic-watch/mic_users.h"

#include "common/core_audio_properties.h"

#include "ctl/channel.h"
#include "daemon/in_process_daemon.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// The daemon runs on a thread of its own for the whole program; the world is loaded through a
// control connection before the first platform call.
void startDaemonOnce() {
    static const bool started = [] {
        const std::string socket = sim::startInProcessDaemon("tovrin-bench");
        nlohmann::json processes = nlohmann::json::array();
        nlohmann::json applications = nlohmann::json::array();
        for (int i = 0; i < 500; ++i) {
            const int pid = 20000 + i;
            const std::string bundle = "com.example.app" + std::to_string(i);
            processes.push_back({{"pid", pid},
                                 {"bundleId", bundle},
                                 {"runningInput", i % 25 == 0},
                                 {"runningOutput", i % 2 == 0}});
            applications.push_back(
                {{"pid", pid}, {"bundleId", bundle}, {"name", "App " + std::to_string(i)}});
        }
        sim::Channel control(socket, "control", "tick bench");
        control.call("world.load",
                     {{"world", {{"processes", processes}, {"applications", applications}}}});
        tovrin::micwatch::processTreeRoot = ::getpid();
        return true;
    }();
    (void)started;
}

void referencePropertyRead(benchmark::State& state) {
    startDaemonOnce();
    using namespace coreaudio;
    const auto objects =
        tovrin::readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    const AudioObjectID object = objects.at(objects.size() / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tovrin::readValue<std::uint32_t>(object, kAudioProcessPropertyIsRunningInput, 0));
    }
}

void pollQuery(benchmark::State& state) {
    startDaemonOnce();
    std::size_t found = 0;
    for (auto _ : state) {
        found = tovrin::micwatch::appsUsingMic().size();
    }
    state.counters["apps"] = static_cast<double>(found);
}

BENCHMARK(referencePropertyRead)->Name("mic_watch/reference_property_read")->UseRealTime();
BENCHMARK(pollQuery)
    ->Name("mic_watch/poll_500_objects_20_input")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

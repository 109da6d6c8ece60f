// bare_tap_client: the floor of what receiving a tap's IO costs a client of the platform layer.
// It does what tovrin-audio-tap does to receive a tap's IO cycles (a mono tap of every process,
// a private aggregate device around it, an IO proc on a serial queue, started) and nothing
// else: its block is empty. bench/capture_continuity.sh runs it beside the tool against the
// same daemon and divides the tool's CPU by this program's: what is left above 1 is the tool's
// own work (conversion, frames, writes, its watchdog), while the transport below it (socket,
// message decoding, the hand-off to the IO queue) is paid by both alike.
//
//   TOVRIN_SIM_SOCKET=... bare_tap_client --seconds N     prints {"cycles": ..., "seconds": ...}
#include <platform/core_audio.h>
#include <platform/darwin.h>
#include <platform/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace coreaudio;

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        }
    }
    auto description =
        cf::Ref<CATapDescription>::adopt(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    description.mutableGet()->setUUID(darwin::uuidString(darwin::makeRandomUuid()));
    description.mutableGet()->setMono(true);
    description.mutableGet()->setPrivate(true);
    AudioObjectID tap = 0;
    if (AudioHardwareCreateProcessTap(description.get(), &tap) != 0) {
        std::fprintf(stderr, "bare_tap_client: no tap\n");
        return 1;
    }
    const cf::Dictionary deviceDescription{
        {kAudioAggregateDeviceNameKey, "bare"},
        {kAudioAggregateDeviceUIDKey,
         "com.tovrin.bench." + darwin::uuidString(darwin::makeRandomUuid())},
        {kAudioAggregateDeviceIsPrivateKey, true},
        {kAudioAggregateDeviceTapListKey,
         cf::Array{cf::Value(cf::Dictionary{{kAudioSubTapUIDKey, description->UUID()}})}}};
    AudioObjectID device = 0;
    if (AudioHardwareCreateAggregateDevice(deviceDescription, &device) != 0) {
        std::fprintf(stderr, "bare_tap_client: no aggregate device\n");
        return 1;
    }
    const auto queue =
        dispatch::makeSerialQueue("com.tovrin.bench.bare-io", dispatch::Qos::userInteractive);
    std::atomic<std::uint64_t> cycles{0};
    AudioDeviceIOProcID proc = nullptr;
    // Runs on the IO queue. Counting is all it does, so that the count can be compared with the
    // tool's frames.
    if (AudioDeviceCreateIOProcIDWithBlock(
            &proc, device, queue,
            [&cycles](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                      AudioBufferList*, const AudioTimeStamp*) {
                cycles.fetch_add(1, std::memory_order_relaxed);
            }) != 0 ||
        AudioDeviceStart(device, proc) != 0) {
        std::fprintf(stderr, "bare_tap_client: no IO\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    AudioDeviceStop(device, proc);
    dispatch::sync(queue, [] {});
    AudioDeviceDestroyIOProcID(device, proc);
    AudioHardwareDestroyAggregateDevice(device);
    AudioHardwareDestroyProcessTap(tap);
    std::printf("{\"cycles\": %llu, \"seconds\": %g}\n",
                static_cast<unsigned long long>(cycles.load()), seconds);
    return 0;
}

// core_audio_pacing: how closely IO cycles of the simulated audio server keep their schedule,
// seen by a client. It runs one 48 kHz tap through a private aggregate device for the given
// time and measures, for every cycle, the lateness of the block's start against the cycle's
// own time stamp ("now", the moment the cycle was due), and the spacing of consecutive starts
// (cycles that bunch up start much closer than a period apart).
//
// The reference, measured at the same time in the same process: a thread that sleeps to the
// same schedule with clock_nanosleep(TIMER_ABSTIME) and measures its own wake-up lateness,
// which is what the operating system's timers give anything on this machine.
//
//   TOVRIN_SIM_SOCKET=... core_audio_pacing [--seconds N]     prints one JSON object
#include <platform/core_audio.h>
#include <platform/darwin.h>
#include <platform/dispatch.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace coreaudio;

namespace {

struct Sample {
    std::uint64_t started = 0;  // host ticks
    std::uint64_t due = 0;      // host ticks
    double sampleTime = 0;
};

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

nlohmann::json summary(const std::vector<double>& latenessUs) {
    return {{"count", latenessUs.size()},
            {"p50Us", percentile(latenessUs, 0.50)},
            {"p99Us", percentile(latenessUs, 0.99)},
            {"maxUs", percentile(latenessUs, 1.0)}};
}

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        }
    }
    darwin::MachTimebaseInfo timebase;
    darwin::machTimebaseInfo(&timebase);
    auto ticksToUs = [&](double ticks) { return ticks * timebase.numer / timebase.denom / 1000.0; };

    cf::Ref<CATapDescription> description =
        cf::Ref<CATapDescription>::adopt(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    if (AudioHardwareCreateProcessTap(description.get(), &tap) != 0) {
        return 1;
    }
    cf::Dictionary deviceDescription{
        {kAudioAggregateDeviceNameKey, "pacing"},
        {kAudioAggregateDeviceUIDKey,
         "com.tovrin.bench." + darwin::uuidString(darwin::makeRandomUuid())},
        {kAudioAggregateDeviceIsPrivateKey, true},
        {kAudioAggregateDeviceTapListKey,
         cf::Array{cf::Value(cf::Dictionary{{kAudioSubTapUIDKey, description->UUID()}})}}};
    if (AudioHardwareCreateAggregateDevice(deviceDescription, &device) != 0) {
        return 1;
    }
    AudioStreamBasicDescription format{};
    std::uint32_t size = sizeof format;
    const auto formatAddress = global(kAudioTapPropertyFormat);
    AudioObjectGetPropertyData(tap, &formatAddress, 0, nullptr, &size, &format);

    // Preallocated, so that the block does no allocation while it is measured.
    std::vector<Sample> samples(
        static_cast<std::size_t>(seconds * format.mSampleRate / 512.0 + 1000));
    std::atomic<std::size_t> count{0};
    const auto queue =
        dispatch::makeSerialQueue("com.tovrin.bench.io", dispatch::Qos::userInteractive);
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcIDWithBlock(
        &proc, device, queue,
        [&](const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp* inputTime,
            AudioBufferList*, const AudioTimeStamp*) {
            const std::uint64_t started = darwin::machAbsoluteTime();
            const std::size_t index = count.load(std::memory_order_relaxed);
            if (index < samples.size()) {
                samples[index] = Sample{started, now->mHostTime, inputTime->mSampleTime};
                count.store(index + 1, std::memory_order_relaxed);
            }
        });

    // The reference: absolute sleeps to a schedule of the same period, measured alongside.
    const std::uint64_t periodNs = static_cast<std::uint64_t>(512.0 / format.mSampleRate * 1e9);
    std::vector<double> referenceUs;
    std::atomic<bool> running{true};
    std::thread reference([&] {
        std::uint64_t next = monotonicNanoseconds() + periodNs;
        while (running.load()) {
            timespec deadline{static_cast<time_t>(next / 1'000'000'000),
                              static_cast<long>(next % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            referenceUs.push_back(static_cast<double>(monotonicNanoseconds() - next) / 1000.0);
            next += periodNs;
        }
    });

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    AudioDeviceStart(device, proc);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    AudioDeviceStop(device, proc);
    dispatch::sync(queue, [] {});
    running = false;
    reference.join();
    rusage afterwards{};
    getrusage(RUSAGE_SELF, &afterwards);
    AudioDeviceDestroyIOProcID(device, proc);
    AudioHardwareDestroyAggregateDevice(device);
    AudioHardwareDestroyProcessTap(tap);

    const std::size_t n = count.load();
    std::vector<double> latenessUs;
    std::vector<double> spacingUs;
    std::size_t bunched = 0;
    std::size_t closeAfterLate = 0;
    std::size_t skippedCycles = 0;
    const double periodUs = static_cast<double>(periodNs) / 1000.0;
    // The first cycles include thread start-up; the steady state is what is paced.
    const std::size_t warmUp = std::min<std::size_t>(10, n);
    for (std::size_t i = warmUp; i < n; ++i) {
        latenessUs.push_back(ticksToUs(static_cast<double>(samples[i].started) -
                                       static_cast<double>(samples[i].due)));
        if (i > warmUp) {
            const double spacing =
                ticksToUs(static_cast<double>(samples[i].started - samples[i - 1].started));
            spacingUs.push_back(spacing);
            // A start soon after a late one is only that one's lateness; two cycles that start
            // close together although the first was on time were delivered in a burst.
            const double previousLatenessUs = latenessUs[latenessUs.size() - 2];
            if (spacing < periodUs / 2) {
                ++(previousLatenessUs < periodUs / 2 ? bunched : closeAfterLate);
            }
            skippedCycles += static_cast<std::size_t>(
                (samples[i].sampleTime - samples[i - 1].sampleTime) / 512.0 - 1.0 + 0.5);
        }
    }
    auto cpuSeconds = [](const rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const nlohmann::json result = {
        {"seconds", seconds},
        {"sampleRate", format.mSampleRate},
        {"periodUs", periodUs},
        {"cycles", n},
        {"lateness", summary(latenessUs)},
        {"referenceLateness", summary(referenceUs)},
        {"p99RatioToReference",
         percentile(latenessUs, 0.99) / std::max(percentile(referenceUs, 0.99), 1e-3)},
        {"minSpacingUs",
         spacingUs.empty() ? 0.0 : *std::min_element(spacingUs.begin(), spacingUs.end())},
        {"bunchedStarts", bunched},
        {"closeStartsAfterALateOne", closeAfterLate},
        {"cyclesSkippedByServer", skippedCycles},
        {"clientCpuPercentOfOneCore",
         100.0 * (cpuSeconds(afterwards) - cpuSeconds(before)) / seconds}};
    std::printf("%s\n", result.dump(2).c_str());
    return 0;
}

// tovrin-core-audio-probe: a small client of the simulated audio server for the end-to-end tests.
// It builds the objects of a process-tap capture (a process tap, a private aggregate device around
// it, an IO proc on a serial queue, listeners on 'tfmt', 'livn', 'dOut' and 'prs#'), starts IO,
// and prints one JSON line per event on standard output:
//
//   {"event":"ready", ...}      the objects exist and IO was started
//   {"event":"cycle", ...}      one IO cycle: channels, frames, level, time stamps
//   {"event":"changed", ...}    a listener ran
//   {"event":"done", ...}       everything was torn down, in the order written at the end
//
//   tovrin-core-audio-probe [--mono] [--exclude-pid PID]... [--cycles N]
//
// It ends after N cycles, or when standard input closes.
#include <platform/core_audio.h>
#include <platform/darwin.h>
#include <platform/dispatch.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace coreaudio;
using nlohmann::json;

namespace {

// Held by emit() for a whole line, because events come from three places: the main thread, the
// control queue's listener blocks and the IO block.
std::mutex outputMutex;

// Any thread.
void emit(const json& line) {
    // The lock covers the write and the flush, so that two events cannot mix within one line. The
    // flush matters because standard output to a pipe is fully buffered, and the reader would
    // otherwise see events late.
    std::lock_guard lock(outputMutex);
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Properties used here are all addressed in the global scope on the main element, so only the
// selector varies.
AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Turns process IDs into the audio server's process objects, which is what a tap description
// excludes. It walks the server's list and keeps the objects whose PID is wanted, in the server's
// order. A PID without an object adds nothing to the result, and an empty `pids` gives an empty
// result.
std::vector<AudioObjectID> processObjectsOf(const std::vector<std::int32_t>& pids) {
    const auto list = global(kAudioHardwarePropertyProcessObjectList);
    std::uint32_t size = 0;
    AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size);
    // The size is in bytes and an AudioObjectID takes four, so 12 bytes make room for 3 IDs.
    std::vector<AudioObjectID> ids(size / 4);
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, ids.data());
    std::vector<AudioObjectID> found;
    const auto pidAddress = global(kAudioProcessPropertyPID);
    for (const auto id : ids) {
        std::int32_t pid = 0;
        std::uint32_t pidSize = sizeof pid;
        // An object whose PID cannot be read is passed over rather than ending the probe.
        if (AudioObjectGetPropertyData(id, &pidAddress, 0, nullptr, &pidSize, &pid) == 0 &&
            std::find(pids.begin(), pids.end(), pid) != pids.end()) {
            found.push_back(id);
        }
    }
    return found;
}

// Ends the probe from a setup step: the error event names the step and its status, and the exit
// code is 1. The teardown at the end of main() is not run.
[[noreturn]] void fail(const std::string& step, OSStatus status) {
    emit({{"event", "error"}, {"step", step}, {"status", status}});
    std::exit(1);
}

// Writes a selector as its four characters, highest byte first: 0x74666D74 is shifted by 24, 16, 8
// and 0 bits and gives "tfmt".
std::string fourCharText(std::uint32_t code) {
    std::string text(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool mono = false;
    // Cycles are counted from 1, so -1 never matches a count and the probe runs until standard
    // input closes.
    long cycles = -1;
    std::vector<std::int32_t> excludedPids;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--mono") {
            mono = true;
        } else if (word == "--cycles" && i + 1 < argc) {
            // A word that is not a number becomes 0, which also means no limit. An option without
            // its value falls through to the refusal below, with exit code 2.
            cycles = std::atol(argv[++i]);
        } else if (word == "--exclude-pid" && i + 1 < argc) {
            excludedPids.push_back(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "tovrin-core-audio-probe: unexpected argument %s\n", word.c_str());
            return 2;
        }
    }

    // The excluded processes are looked up once, here. A process that gets its audio object later
    // is not added to the exclusion; the process-list listener only reports the change.
    cf::Ref<CATapDescription> description = cf::Ref<CATapDescription>::adopt(
        CATapDescription::stereoGlobalTapButExcludeProcesses(processObjectsOf(excludedPids)));
    description.mutableGet()->setName("probe tap");
    description.mutableGet()->setMono(mono);
    description.mutableGet()->setPrivate(true);
    AudioObjectID tap = 0;
    if (const OSStatus s = AudioHardwareCreateProcessTap(description.get(), &tap); s != 0) {
        fail("create-process-tap", s);
    }
    // The tap is tied to the device by the UUID of the description it was created from. The
    // device's own UID gets a random part, so that probes running at the same time do not ask for
    // the same one.
    cf::Dictionary device{
        {kAudioAggregateDeviceNameKey, "probe device"},
        {kAudioAggregateDeviceUIDKey,
         "com.tovrin.probe." + darwin::uuidString(darwin::makeRandomUuid())},
        {kAudioAggregateDeviceIsPrivateKey, true},
        {kAudioAggregateDeviceIsStackedKey, false},
        {kAudioAggregateDeviceTapAutoStartKey, false},
        {kAudioAggregateDeviceTapListKey,
         cf::Array{cf::Value(cf::Dictionary{{kAudioSubTapUIDKey, description->UUID()},
                                            {kAudioSubTapDriftCompensationKey, true}})}}};
    AudioObjectID aggregate = 0;
    if (const OSStatus s = AudioHardwareCreateAggregateDevice(device, &aggregate); s != 0) {
        fail("create-aggregate-device", s);
    }

    // Listener blocks and IO blocks have a serial queue each, so a cycle does not queue behind a
    // listener block. They still share outputMutex inside emit().
    const auto control = dispatch::makeSerialQueue("com.tovrin.probe.control");
    const auto io =
        dispatch::makeSerialQueue("com.tovrin.probe.io", dispatch::Qos::userInteractive);
    // What a registration needs for its removal: the teardown must pass the same object, address
    // and block, with the same queue.
    struct Listening {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerBlock block;
    };
    std::vector<Listening> listeners;
    for (const auto& [object, selector] :
         std::vector<std::pair<AudioObjectID, AudioObjectPropertySelector>>{
             {tap, kAudioTapPropertyFormat},
             {kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice},
             {aggregate, kAudioDevicePropertyDeviceIsAlive},
             {kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList}}) {
        // The block copies the object and selector, since it runs after this loop iteration's
        // bindings are gone. It reports the registered selector and ignores the address list it is
        // handed, so each call prints one line.
        Listening entry{object, global(selector),
                        makeListenerBlock([object = object, selector = selector](
                                              std::uint32_t, const AudioObjectPropertyAddress*) {
                            emit({{"event", "changed"},
                                  {"object", object},
                                  {"selector", fourCharText(selector)}});
                        })};
        if (const OSStatus s =
                AudioObjectAddPropertyListenerBlock(object, &entry.address, control, entry.block);
            s != 0) {
            fail("listener " + fourCharText(selector), s);
        }
        listeners.push_back(std::move(entry));
    }

    // Written on the IO queue and read by the main thread at the end.
    std::atomic<long> seen{0};
    auto finished = dispatch::makeSemaphore(0);
    AudioDeviceIOProcID proc = nullptr;
    // The block refers to main()'s locals, so they must outlive its last run; the drain in the
    // teardown and the _Exit at the end keep that true.
    const OSStatus created = AudioDeviceCreateIOProcIDWithBlock(
        &proc, aggregate, io,
        [&](const AudioTimeStamp* now, const AudioBufferList* input,
            const AudioTimeStamp* inputTime, AudioBufferList*, const AudioTimeStamp*) {
            // Read before any other work, so that startedHostTime does not include the time spent
            // on the level.
            const std::uint64_t started = darwin::machAbsoluteTime();
            const auto& buffer = input->mBuffers[0];
            const auto* samples = static_cast<const float*>(buffer.mData);
            const std::size_t count = buffer.mDataByteSize / sizeof(float);
            double sum = 0;
            // Steps a whole frame at a time, so the level is that of the first channel alone.
            for (std::size_t i = 0; i < count; i += buffer.mNumberChannels) {
                sum += double{samples[i]} * samples[i];
            }
            // The division is done in integers before the conversion: 4096 bytes are 1024 floats,
            // which in two channels make 512 frames.
            const double frames = static_cast<double>(count / std::max(buffer.mNumberChannels, 1u));
            const long index = ++seen;
            emit({{"event", "cycle"},
                  {"cycle", index},
                  {"channels", buffer.mNumberChannels},
                  {"frames", frames},
                  {"rms", frames > 0 ? std::sqrt(sum / frames) : 0.0},
                  {"flags", inputTime->mFlags},
                  {"sampleTime", inputTime->mSampleTime},
                  {"inputHostTime", inputTime->mHostTime},
                  {"nowHostTime", now->mHostTime},
                  {"startedHostTime", started}});
            // Signals once, at exactly the N-th cycle. IO goes on until the device is stopped, so
            // further cycles may be printed and counted.
            if (index == cycles) {
                finished->signal();
            }
        });
    if (created != 0) {
        fail("create-io-proc", created);
    }
    // Cycles can start from here on, so a "cycle" line may come before "ready".
    if (const OSStatus s = AudioDeviceStart(aggregate, proc); s != 0) {
        fail("audio-device-start", s);
    }
    // Lets the reader convert the host times of the cycle lines: ticks times numer divided by
    // denom are nanoseconds. With 125/3, 24 ticks are 1000 ns.
    darwin::MachTimebaseInfo timebase;
    darwin::machTimebaseInfo(&timebase);
    emit({{"event", "ready"},
          {"pid", ::getpid()},
          {"tap", tap},
          {"device", aggregate},
          {"timebase", {{"numer", timebase.numer}, {"denom", timebase.denom}}}});

    if (cycles > 0) {
        finished->wait(dispatch::timeForever);
    } else {
        // Runs until the parent closes standard input.
        char byte;
        // The bytes themselves are ignored; end of file or a read error ends the wait.
        while (::read(0, &byte, 1) > 0) {
        }
    }

    // Teardown in a fixed order (listeners, stop, drain, IO proc, device, tap), which the
    // end-to-end test finds again in the daemon's call log.
    for (const auto& entry : listeners) {
        AudioObjectRemovePropertyListenerBlock(entry.object, &entry.address, control, entry.block);
    }
    AudioDeviceStop(aggregate, proc);
    // An IO block may still be queued after the stop. This empty block runs behind it on the
    // serial queue, so once it returns, the earlier blocks are finished and the count below is
    // final.
    dispatch::sync(io, [] {});
    AudioDeviceDestroyIOProcID(aggregate, proc);
    // The device goes before the tap, because its tap list refers to the tap.
    AudioHardwareDestroyAggregateDevice(aggregate);
    AudioHardwareDestroyProcessTap(tap);
    emit({{"event", "done"}, {"cycles", seen.load()}});
    std::fflush(stdout);
    // Ends without static destructors or exit handlers. The control queue was not drained, and a
    // listener block still running there uses outputMutex.
    std::_Exit(0);
}

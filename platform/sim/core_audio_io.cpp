// IO procs. The audio server pushes one event per IO cycle to the proc's event target, with
// the input samples (32-bit float, interleaved) in the body and the cycle's time stamps in the
// header. The receiver thread posts the cycle to the proc's queue unless the previous cycle is
// still queued or running there: then the cycle is dropped and counted, so a slow block never
// builds a backlog. Dropped counts go back to the server for the inspection.
#include "core_audio_wire.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace coreaudio {

// The IO proc id handed to the caller is the address of this record.
struct OpaqueAudioDeviceIOProc {
    AudioObjectID device = 0;
    std::uint32_t serverId = 0;
    std::uint64_t target = 0;
    dispatch::QueuePtr queue;
    AudioDeviceIOBlock block;

    std::mutex mutex;
    bool running = false;  // under mutex: a cycle starts only while set

    std::atomic<bool> busy{false};  // a cycle is queued or running on the queue
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> reported{0};
    std::atomic<bool> reportPending{false};
};

namespace {

using Proc = OpaqueAudioDeviceIOProc;

struct Cycle {
    std::vector<float> samples;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    AudioTimeStamp now;
    AudioTimeStamp inputTime;
    AudioTimeStamp outputTime;
};

struct Registry {
    std::mutex mutex;
    std::map<Proc*, std::shared_ptr<Proc>> procs;
};

Registry& registry() {
    // Never destroyed: queues may still run IO blocks while the process exits.
    static auto* instance = new Registry();
    return *instance;
}

std::shared_ptr<Proc> find(AudioDeviceIOProcID id) {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    auto found = all.procs.find(id);
    return found == all.procs.end() ? nullptr : found->second;
}

void reportDrops(const std::shared_ptr<Proc>& proc) {
    const std::uint64_t dropped = proc->dropped.load();
    if (dropped == proc->reported.load()) {
        return;
    }
    proc->reported.store(dropped);
    wire::call("ca.reportDrops", {{"id", proc->serverId}, {"dropped", dropped}});
}

// Runs on the receiver thread: counts the drop, and sends the count a little later from a
// global queue, so that a burst of drops costs one message.
void countDrop(const std::shared_ptr<Proc>& proc) {
    proc->dropped.fetch_add(1);
    if (proc->reportPending.exchange(true)) {
        return;
    }
    dispatch::after(dispatch::time(dispatch::timeNow, 50'000'000),
                    dispatch::globalQueue(dispatch::Qos::utility), [proc] {
                        proc->reportPending.store(false);
                        reportDrops(proc);
                    });
}

AudioTimeStamp stamp(double sampleTime, std::uint64_t hostTime, std::uint32_t flags) {
    AudioTimeStamp time;
    time.mSampleTime = sampleTime;
    time.mHostTime = hostTime;
    time.mRateScalar = 1.0;
    time.mFlags = flags;
    return time;
}

// Runs on the proc's queue.
void runCycle(const std::shared_ptr<Proc>& proc, Cycle& cycle) {
    {
        std::lock_guard lock(proc->mutex);
        if (!proc->running) {
            proc->busy.store(false);
            return;
        }
    }
    AudioBufferList input;
    input.mNumberBuffers = 1;
    input.mBuffers[0].mNumberChannels = cycle.channels;
    input.mBuffers[0].mDataByteSize =
        static_cast<std::uint32_t>(cycle.samples.size() * sizeof(float));
    input.mBuffers[0].mData = cycle.samples.data();
    AudioBufferList output;  // an aggregate of one tap has no output streams
    output.mNumberBuffers = 0;
    proc->block(&cycle.now, &input, &cycle.inputTime, &output, &cycle.outputTime);
    proc->busy.store(false);
}

// Runs on the receiver thread; only posts.
void deliver(const std::shared_ptr<Proc>& proc, const nlohmann::json& header, std::string body) {
    {
        std::lock_guard lock(proc->mutex);
        if (!proc->running) {
            return;  // sent before the server saw the stop
        }
    }
    if (proc->busy.exchange(true)) {
        countDrop(proc);
        return;
    }
    auto cycle = std::make_shared<Cycle>();
    cycle->frames = header.value("frames", 0u);
    cycle->channels = header.value("channels", 0u);
    cycle->samples.resize(body.size() / sizeof(float));
    std::memcpy(cycle->samples.data(), body.data(), cycle->samples.size() * sizeof(float));
    const auto flags = header.value("flags", 0u);
    const auto sampleTime = header.value("inputSampleTime", 0.0);
    const auto inputHost = header.value("inputHostTime", std::uint64_t{0});
    const auto nowHost = header.value("nowHostTime", std::uint64_t{0});
    const double frames = cycle->frames;
    cycle->inputTime = stamp(sampleTime, inputHost, flags);
    cycle->now = stamp(sampleTime + frames, nowHost, flags);
    cycle->outputTime = stamp(sampleTime + 2 * frames, nowHost + (nowHost - inputHost), flags);
    dispatch::async(proc->queue, [proc, cycle] { runCycle(proc, *cycle); });
}

}  // namespace

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID device,
                                            const dispatch::QueuePtr& queue,
                                            AudioDeviceIOBlock block) {
    if (outIOProcID == nullptr || !queue || !block) {
        return kAudioHardwareIllegalOperationError;
    }
    auto proc = std::make_shared<Proc>();
    proc->device = device;
    proc->queue = queue;
    proc->block = std::move(block);
    auto& client = platform_sim::SimClient::shared();
    proc->target = client.addEventHandler([proc](const nlohmann::json& header, std::string body) {
        deliver(proc, header, std::move(body));
    });
    const auto reply =
        wire::call("ca.createIOProc", {{"device", device}, {"target", proc->target}});
    if (reply.status != kAudioHardwareNoError) {
        client.removeEventHandler(proc->target);
        return reply.status;
    }
    proc->serverId = reply.result.value("id", 0u);
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.procs.emplace(proc.get(), proc);
    }
    *outIOProcID = proc.get();
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    const auto proc = find(ioProc);
    if (!proc || proc->device != device) {
        return kAudioHardwareBadObjectError;
    }
    reportDrops(proc);  // so that the inspection keeps the final count
    const auto reply = wire::call("ca.destroyIOProc", {{"device", device}, {"id", proc->serverId}});
    if (reply.status != kAudioHardwareNoError) {
        return reply.status;
    }
    {
        std::lock_guard lock(proc->mutex);
        proc->running = false;
    }
    platform_sim::SimClient::shared().removeEventHandler(proc->target);
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.procs.erase(ioProc);
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    if (ioProc == nullptr) {
        return wire::call("ca.start", {{"device", device}, {"id", 0}}).status;
    }
    const auto proc = find(ioProc);
    if (!proc || proc->device != device) {
        return kAudioHardwareBadObjectError;
    }
    // Set first: the server's first cycle may reach the receiver thread before this thread
    // has seen the reply.
    {
        std::lock_guard lock(proc->mutex);
        proc->running = true;
    }
    const auto status = wire::call("ca.start", {{"device", device}, {"id", proc->serverId}}).status;
    if (status != kAudioHardwareNoError) {
        std::lock_guard lock(proc->mutex);
        proc->running = false;
    }
    return status;
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    if (ioProc == nullptr) {
        return wire::call("ca.stop", {{"device", device}, {"id", 0}}).status;
    }
    const auto proc = find(ioProc);
    if (!proc || proc->device != device) {
        return kAudioHardwareBadObjectError;
    }
    // Cleared before the server hears of it: cycles already on their way find it cleared and
    // do not start.
    {
        std::lock_guard lock(proc->mutex);
        proc->running = false;
    }
    return wire::call("ca.stop", {{"device", device}, {"id", proc->serverId}}).status;
}

}  // namespace coreaudio

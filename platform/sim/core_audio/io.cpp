// IO procs. The audio server pushes one event per IO cycle to the proc's event target, with
// the input samples (32-bit float, interleaved) in the body and the cycle's time stamps in the
// header. Cycles queue on the proc's queue behind a slow block, in order, up to
// limits::maxQueuedClientAudio of audio; only past that are they dropped, and the dropped count
// goes back to the server for the inspection.
#include "connection/queued_event_target.h"
#include "core_audio/audio_server.h"
#include "wire/limits.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

namespace coreaudio {

// The IO proc id handed to the caller is the address of this record.
struct OpaqueAudioDeviceIOProc {
    AudioObjectID device = 0;
    std::uint32_t serverId = 0;
    AudioDeviceIOBlock block;
    std::shared_ptr<simulated::AudioBacklog> backlog;
    std::shared_ptr<simulated::QueuedEventTarget> target;
};

namespace {

namespace protocol = server::protocol;
using Proc = OpaqueAudioDeviceIOProc;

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

// The audio one IO cycle holds. Runs on the connection's receiver thread.
std::chrono::nanoseconds cycleDuration(const nlohmann::json& header) {
    const protocol::IoCycle cycle = protocol::ioCycleFromJson(header);
    if (!(cycle.sampleRate > 0)) {
        return std::chrono::nanoseconds{0};
    }
    return std::chrono::nanoseconds{
        std::llround(static_cast<double>(cycle.frames) * 1e9 / cycle.sampleRate)};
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
void runCycle(Proc& proc, const nlohmann::json& header, std::string& body) {
    const protocol::IoCycle cycle = protocol::ioCycleFromJson(header);
    const double frames = cycle.frames;
    const AudioTimeStamp inputTime = stamp(cycle.inputSampleTime, cycle.inputHostTime, cycle.flags);
    const AudioTimeStamp now =
        stamp(cycle.inputSampleTime + frames, cycle.nowHostTime, cycle.flags);
    const AudioTimeStamp outputTime =
        stamp(cycle.inputSampleTime + 2 * frames,
              cycle.nowHostTime + (cycle.nowHostTime - cycle.inputHostTime), cycle.flags);
    AudioBufferList input;
    input.mNumberBuffers = 1;
    input.mBuffers[0].mNumberChannels = cycle.channels;
    // Whole samples only: a body cut short never lets the block read past it.
    input.mBuffers[0].mDataByteSize =
        static_cast<std::uint32_t>(body.size() / sizeof(float) * sizeof(float));
    input.mBuffers[0].mData = body.data();
    AudioBufferList output;  // an aggregate of one tap has no output streams
    output.mNumberBuffers = 0;
    proc.block(&now, &input, &inputTime, &output, &outputTime);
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
    proc->block = std::move(block);
    std::weak_ptr<Proc> weak = proc;
    // The report knows the server's id only once the server has answered; it reads it then.
    proc->backlog = simulated::AudioBacklog::make(
        wire::limits::maxQueuedClientAudio, [weak](std::uint64_t dropped) {
            if (auto reporting = weak.lock()) {
                server::call(protocol::op::reportDrops,
                             {{protocol::member::id, reporting->serverId},
                              {protocol::member::dropped, dropped}});
            }
        });
    // Opened by AudioDeviceStart: cycles reach the block only while the proc runs.
    proc->target = simulated::QueuedEventTarget::makeBounded(
        queue, proc->backlog,
        [](const nlohmann::json& header, const std::string&) { return cycleDuration(header); },
        [weak](const nlohmann::json& header, std::string& body) {
            if (auto running = weak.lock()) {
                runCycle(*running, header, body);
            }
        });
    const auto reply = server::call(
        protocol::op::createIoProc,
        {{protocol::member::device, device}, {protocol::member::target, proc->target->id()}});
    if (reply.status != kAudioHardwareNoError) {
        proc->target->close();
        return reply.status;
    }
    proc->serverId = reply.result.value(protocol::member::id, 0U);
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
    proc->backlog->reportNow();  // so that the inspection keeps the final count
    const auto reply =
        server::call(protocol::op::destroyIoProc,
                     {{protocol::member::device, device}, {protocol::member::id, proc->serverId}});
    // A proc the server no longer has (it restarted, or the device went) is gone all the same:
    // only the status says so. Any other refusal leaves the proc as it was.
    const bool goneAtServer = reply.status == kAudioHardwareBadObjectError ||
                              reply.status == kAudioHardwareBadDeviceError;
    if (reply.status != kAudioHardwareNoError && !goneAtServer) {
        return reply.status;
    }
    proc->target->close();
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.procs.erase(ioProc);
    return reply.status;
}

namespace {

// Starts or stops the device for one IO proc, or device-wide for none.
OSStatus setRunning(const char* op, AudioObjectID device, AudioDeviceIOProcID ioProc,
                    bool running) {
    if (ioProc == nullptr) {
        return server::call(op, {{protocol::member::device, device}, {protocol::member::id, 0}})
            .status;
    }
    const auto proc = find(ioProc);
    if (!proc || proc->device != device) {
        return kAudioHardwareBadObjectError;
    }
    // Changed before the server hears of it. Opened first on a start: the server's first cycle
    // may reach the receiver thread before this thread has seen the reply. Closed first on a
    // stop: cycles already on their way find it closed and do not start.
    proc->target->setOpen(running);
    const auto status = server::call(op, {{protocol::member::device, device},
                                          {protocol::member::id, proc->serverId}})
                            .status;
    if (running && status != kAudioHardwareNoError) {
        proc->target->setOpen(false);
    }
    return status;
}

}  // namespace

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setRunning(protocol::op::start, device, ioProc, true);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc) {
    return setRunning(protocol::op::stop, device, ioProc, false);
}

}  // namespace coreaudio

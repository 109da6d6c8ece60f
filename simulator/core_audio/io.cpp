/*
 * Decides when the clock of an aggregate device runs and turns its ticks into events for the
 * clients. Whoever changes a device, its procs or its stalls has to call update(), which asks
 * shouldRun() and starts or stops the clock. The clock calls deliver(), which renders one cycle
 * into the shared mix_ and sends it to each running IO proc of the device. Clock and counters live
 * in devices_ until update() finds the aggregate gone.
 */
#include "core_audio/io.h"

#include "core_audio/tap_audio.h"
#include "daemon/daemon.h"
#include "privacy/permission_gate.h"
#include "wire/core_audio_protocol.h"

#include <cstring>

namespace sim::core_audio {

bool CoreAudioIo::shouldRun(ObjectId id) const {
    const AggregateDevice* device = objects_.aggregate(id);
    if (device == nullptr || !device->alive || stallAll_ || stalled_.count(id) != 0) {
        return false;
    }
    for (const auto& [procId, proc] : objects_.ioProcs()) {
        if (proc.device == id && proc.running) {
            return true;
        }
    }
    return false;
}

StreamFormat CoreAudioIo::formatOf(AggregateDevice& device) const {
    // Refreshed while the tap exists, so the channel count is still known after the tap is removed
    // and device.tap is 0. The rate is replaced in the returned copy only.
    if (const Tap* tap = objects_.tap(device.tap)) {
        device.lastFormat = tap->format;
    }
    StreamFormat format = device.lastFormat;
    format.sampleRate = outputs_.defaultDevice().ioRate;
    return format;
}

std::uint64_t CoreAudioIo::hostTicks(EventLoop::Clock::time_point when) const {
    // The tools' host clock: the monotonic clock scaled by the world's timebase.
    const Timebase timebase = daemon_.world().hostTimebase();
    __extension__ using Wide = unsigned __int128;
    const auto sinceBoot = EventLoop::nanosecondsOf(when);
    // The product is taken in 128 bits and before the division, so it neither overflows nor loses
    // precision. With a timebase of 125/3, 1000 ns give 1000 * 3 / 125 = 24 ticks. A time before
    // boot counts as 0.
    const Wide nanos = static_cast<Wide>(sinceBoot < 0 ? 0 : sinceBoot);
    return static_cast<std::uint64_t>(nanos * timebase.denom / timebase.numer);
}

void CoreAudioIo::update(ObjectId device) {
    AggregateDevice* aggregate = objects_.aggregate(device);
    if (aggregate == nullptr) {
        devices_.erase(device);
        return;
    }
    auto& clock = devices_[device].clock;
    // Made once and kept through stops, as detail() reads its counters. The callback holds the id,
    // not the aggregate pointer, so deliver() can find that the device has gone.
    if (!clock) {
        clock = std::make_unique<PacedClock>(
            daemon_.loop(), [this, device](const PacedClock::Tick& tick) { deliver(device, tick); },
            &daemon_.power());
    }
    if (!shouldRun(device)) {
        clock->stop();
        return;
    }
    clock->start(formatOf(*aggregate).sampleRate, daemon_.world().audio().io.framesPerCycle);
}

void CoreAudioIo::retimeAll() {
    for (auto& [device, io] : devices_) {
        AggregateDevice* aggregate = objects_.aggregate(device);
        if (aggregate != nullptr && io.clock) {
            io.clock->retime(formatOf(*aggregate).sampleRate,
                             daemon_.world().audio().io.framesPerCycle);
        }
    }
}

void CoreAudioIo::stall(std::optional<ObjectId> device) {
    if (device) {
        stalled_.insert(*device);
        update(*device);
        return;
    }
    stallAll_ = true;
    for (const auto& [id, aggregate] : objects_.aggregates()) {
        update(id);
    }
}

void CoreAudioIo::resume(std::optional<ObjectId> device) {
    if (device) {
        stalled_.erase(*device);
        update(*device);
        return;
    }
    // Ends the stalls of single devices as well. Resuming one device, in contrast, leaves
    // stallAll_ set, so shouldRun() still refuses that device during a stall of all.
    stallAll_ = false;
    stalled_.clear();
    for (const auto& [id, aggregate] : objects_.aggregates()) {
        update(id);
    }
}

std::vector<ObjectId> CoreAudioIo::dropCycles(std::optional<ObjectId> device,
                                              std::uint64_t cycles) {
    std::vector<ObjectId> applied;
    for (const auto& [id, aggregate] : objects_.aggregates()) {
        if (!device || id == *device) {
            // Adds to drops still pending: 3 left and 2 more make 5. Only deliver() counts them
            // down, so a stopped device keeps them until it runs again. The entry may be made
            // here, before the device has a clock.
            devices_[id].dropsPending += cycles;
            applied.push_back(id);
        }
    }
    return applied;
}

void CoreAudioIo::deliver(ObjectId device, const PacedClock::Tick& tick) {
    AggregateDevice* aggregate = objects_.aggregate(device);
    if (aggregate == nullptr) {
        return;
    }
    const StreamFormat format = formatOf(*aggregate);
    if (Tap* tap = objects_.tap(aggregate->tap)) {
        renderTapCycle(*tap, objects_.processes(), permission_.granted(), tick.frames,
                       tick.sampleRate, outputs_.defaultDevice().spec.channels, mix_);
    } else {
        mix_.assign(std::size_t{tick.frames} * format.channels, 0.0F);
    }
    // A cycle lost on purpose is still rendered, so that the sounds after the hole keep the
    // phase they would have had.
    DeviceIo& io = devices_[device];
    // With 2 drops pending, two ticks end here and the third is sent with its own sample time,
    // three cycles after the last one the client saw.
    if (io.dropsPending > 0) {
        --io.dropsPending;
        ++io.droppedByFault;
        return;
    }
    std::string body(mix_.size() * sizeof(float), '\0');
    std::memcpy(body.data(), mix_.data(), body.size());

    wire::core_audio::IoCycle cycle;
    cycle.frames = tick.frames;
    cycle.channels = format.channels;
    cycle.sampleRate = tick.sampleRate;
    cycle.inputSampleTime = tick.sampleTime;
    cycle.inputHostTime = hostTicks(tick.capturedAt);
    cycle.nowHostTime = hostTicks(tick.dueAt);
    cycle.flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
    if (daemon_.world().audio().io.hostTimeValid) {
        cycle.flags |= kAudioTimeStampHostTimeValid;
    }
    for (auto& [procId, proc] : objects_.ioProcs()) {
        if (proc.device != device || !proc.running) {
            continue;
        }
        cycle.target = proc.target;
        // Counts attempts, including those that fail: 100 sent and 3 droppedInTransit mean that 97
        // were taken for sending.
        ++proc.cyclesSent;
        // Droppable: a client that stops reading loses cycles instead of growing the daemon.
        if (!daemon_.sendEvent(proc.client, wire::core_audio::toJson(cycle), body,
                               /*droppable=*/true)) {
            ++proc.droppedInTransit;
        }
    }
}

nlohmann::json CoreAudioIo::detail(ObjectId device) const {
    const auto found = devices_.find(device);
    if (found == devices_.end()) {
        return {{"cycles", 0}, {"caughtUp", 0},       {"skippedLate", 0},
                {"slept", 0},  {"droppedByFault", 0}, {"running", false}};
    }
    // Null when dropCycles() made the entry before any update(); the clock's counters then read 0.
    const PacedClock* clock = found->second.clock.get();
    return {{"cycles", clock != nullptr ? clock->delivered() : 0},
            {"caughtUp", clock != nullptr ? clock->caughtUp() : 0},
            {"skippedLate", clock != nullptr ? clock->skippedLate() : 0},
            {"slept", clock != nullptr ? clock->slept() : 0},
            {"droppedByFault", found->second.droppedByFault},
            {"running", clock != nullptr && clock->running()}};
}

}  // namespace sim::core_audio

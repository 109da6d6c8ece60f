#include "core_audio/io.h"

#include "core_audio/permission.h"
#include "daemon/daemon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::ca {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

std::string floatBytes(const std::vector<float>& samples) {
    std::string bytes(samples.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

}  // namespace

bool CoreAudioIo::shouldRun(ObjectId id) const {
    auto& aggregates = objects_.aggregates();
    auto found = aggregates.find(id);
    if (found == aggregates.end() || !found->second.alive || stallAll_ || stalled_.count(id)) {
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
    if (const Tap* tap = objects_.tap(device.tap)) {
        device.lastFormat = tap->format;
    }
    return device.lastFormat;
}

EventLoop::Clock::time_point CoreAudioIo::due(const DeviceClock& clock, std::uint64_t cycle) const {
    const double offset = static_cast<double>(cycle) * clock.frames * 1e9 / clock.sampleRate;
    return clock.anchor + nanoseconds(static_cast<std::int64_t>(std::llround(offset)));
}

std::uint64_t CoreAudioIo::hostTicks(EventLoop::Clock::time_point when) const {
    // The tools' host clock: the monotonic clock scaled by the world's timebase.
    const Timebase timebase = daemon_.world().hostTimebase();
    __extension__ using Wide = unsigned __int128;
    const auto sinceBoot = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    const Wide nanos = static_cast<Wide>(sinceBoot < 0 ? 0 : sinceBoot);
    return static_cast<std::uint64_t>(nanos * timebase.denom / timebase.numer);
}

void CoreAudioIo::update(ObjectId device) {
    const bool run = shouldRun(device);
    auto found = clocks_.find(device);
    if (!run) {
        if (found != clocks_.end()) {
            daemon_.loop().cancel(found->second.timer);
            clocks_.erase(found);
        }
        return;
    }
    if (found != clocks_.end()) {
        return;
    }
    AggregateDevice* aggregate = objects_.aggregate(device);
    DeviceClock clock;
    clock.sampleRate = formatOf(*aggregate).sampleRate;
    clock.frames = daemon_.world().audio().io.framesPerCycle;
    // The first cycle is due once its frames have been captured, one period from now.
    clock.anchor = EventLoop::Clock::now();
    clock.cycle = 1;
    auto& stored = clocks_.emplace(device, clock).first->second;
    schedule(device, stored);
}

void CoreAudioIo::schedule(ObjectId device, DeviceClock& clock) {
    clock.timer = daemon_.loop().at(due(clock, clock.cycle), [this, device] { tick(device); });
}

void CoreAudioIo::reanchor(ObjectId device) {
    auto found = clocks_.find(device);
    if (found == clocks_.end()) {
        return;
    }
    DeviceClock& clock = found->second;
    AggregateDevice* aggregate = objects_.aggregate(device);
    const auto next = due(clock, clock.cycle);
    clock.sampleTimeAtAnchor += static_cast<double>(clock.cycle - 1) * clock.frames;
    clock.sampleRate = formatOf(*aggregate).sampleRate;
    clock.frames = daemon_.world().audio().io.framesPerCycle;
    // The cycle already due keeps its time; the new period counts from it.
    const double period = clock.frames * 1e9 / clock.sampleRate;
    clock.anchor = next - nanoseconds(static_cast<std::int64_t>(std::llround(period)));
    clock.cycle = 1;
    daemon_.loop().cancel(clock.timer);
    schedule(device, clock);
}

void CoreAudioIo::reanchorAll() {
    for (auto& [device, clock] : clocks_) {
        reanchor(device);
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
    stallAll_ = false;
    stalled_.clear();
    for (const auto& [id, aggregate] : objects_.aggregates()) {
        update(id);
    }
}

void CoreAudioIo::tick(ObjectId device) {
    auto found = clocks_.find(device);
    AggregateDevice* aggregate = objects_.aggregate(device);
    if (found == clocks_.end() || aggregate == nullptr) {
        return;
    }
    DeviceClock& clock = found->second;
    Counters& counters = counters_[device];
    const auto now = EventLoop::Clock::now();
    // A loop held up for more than a period (a stopped daemon, an overloaded machine) goes on
    // with the cycle due now; the missed ones are skipped, so cycles never bunch up.
    const double period = clock.frames * 1e9 / clock.sampleRate;
    const auto late = duration_cast<nanoseconds>(now - due(clock, clock.cycle)).count();
    if (static_cast<double>(late) > period) {
        const auto missed = static_cast<std::uint64_t>(static_cast<double>(late) / period);
        clock.cycle += missed;
        counters.skippedLate += missed;
    }
    const auto dueAt = due(clock, clock.cycle);
    const StreamFormat format = formatOf(*aggregate);
    const double sampleTime =
        clock.sampleTimeAtAnchor + static_cast<double>(clock.cycle - 1) * clock.frames;

    // The tapped mix: every process that runs output, minus those the tap leaves out. Without
    // the user's permission a tap records silence.
    std::vector<TapMixer::Input> inputs;
    Tap* tap = objects_.tap(aggregate->tap);
    if (tap != nullptr && permission_.granted()) {
        const auto& excluded = tap->description.processes;
        for (const auto& process : objects_.processes()) {
            if (!process.spec.runningOutput) {
                continue;
            }
            const bool listed =
                std::find(excluded.begin(), excluded.end(), process.id) != excluded.end();
            if (listed == tap->description.exclusive) {
                continue;
            }
            inputs.push_back({process.pid, &process.spec.sound});
        }
        tap->mixer.render(inputs, clock.frames, format.channels, format.sampleRate, mix_);
    } else {
        mix_.assign(std::size_t{clock.frames} * format.channels, 0.0f);
    }
    const std::string body = floatBytes(mix_);

    std::uint32_t flags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
    if (daemon_.world().audio().io.hostTimeValid) {
        flags |= kAudioTimeStampHostTimeValid;
    }
    wire::ca::IoCycle cycle;
    cycle.frames = clock.frames;
    cycle.channels = format.channels;
    cycle.sampleRate = format.sampleRate;
    cycle.inputSampleTime = sampleTime;
    // The input's first frame was captured when the previous cycle was due.
    cycle.inputHostTime = hostTicks(due(clock, clock.cycle - 1));
    cycle.nowHostTime = hostTicks(dueAt);
    cycle.flags = flags;
    for (auto& [procId, proc] : objects_.ioProcs()) {
        if (proc.device != device || !proc.running) {
            continue;
        }
        cycle.target = proc.target;
        ++proc.cyclesSent;
        // Droppable: a client that stops reading loses cycles instead of growing the daemon.
        if (!daemon_.sendEvent(proc.client, wire::ca::toJson(cycle), body, /*droppable=*/true)) {
            ++proc.droppedInTransit;
        }
    }
    ++counters.delivered;
    ++clock.cycle;
    schedule(device, clock);
}

nlohmann::json CoreAudioIo::detail(ObjectId device) const {
    auto found = counters_.find(device);
    const Counters counters = found == counters_.end() ? Counters{} : found->second;
    return {{"cycles", counters.delivered},
            {"skippedLate", counters.skippedLate},
            {"running", clocks_.count(device) != 0}};
}

}  // namespace sim::ca

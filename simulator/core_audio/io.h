// The IO of the simulated aggregate devices: while a device is alive, not stalled, and has a
// started IO proc, a clock on the event loop delivers one cycle of audio every framesPerCycle
// frames of the device's rate. Cycle n is due at anchor + n * period, computed from the
// anchor each time, so the pace never drifts; a loop that wakes more than a period late skips
// the missed cycles instead of sending them in a burst. Runs on the event loop's thread only.
#pragma once

#include "core_audio/objects.h"
#include "daemon/event_loop.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sim {
class Daemon;
}

namespace sim::ca {

class CoreAudioPermission;

class CoreAudioIo {
  public:
    CoreAudioIo(Daemon& daemon, CoreAudioObjects& objects, CoreAudioPermission& permission)
        : daemon_(daemon), objects_(objects), permission_(permission) {}

    // Starts or stops the device's clock to match its state (alive, stalled, procs running).
    void update(ObjectId device);
    // The device's rate or cycle size changed: later cycles keep the pace of the new values
    // from the next cycle on.
    void reanchor(ObjectId device);
    void reanchorAll();

    // Stalls (or resumes) one device, or every device (present and future) when none is named.
    void stall(std::optional<ObjectId> device);
    void resume(std::optional<ObjectId> device);

    // Counters of one device's clock, for the inspection.
    nlohmann::json detail(ObjectId device) const;

  private:
    struct DeviceClock {
        EventLoop::TimerId timer = 0;
        EventLoop::Clock::time_point anchor;
        std::uint64_t cycle = 0;  // the next cycle to deliver, counted from the anchor
        double sampleTimeAtAnchor = 0;
        double sampleRate = 0;
        std::uint32_t frames = 0;
    };
    struct Counters {
        std::uint64_t delivered = 0;
        std::uint64_t skippedLate = 0;
    };

    bool shouldRun(ObjectId device) const;
    EventLoop::Clock::time_point due(const DeviceClock& clock, std::uint64_t cycle) const;
    void schedule(ObjectId device, DeviceClock& clock);
    void tick(ObjectId device);
    StreamFormat formatOf(AggregateDevice& device) const;
    std::uint64_t hostTicks(EventLoop::Clock::time_point when) const;

    Daemon& daemon_;
    CoreAudioObjects& objects_;
    CoreAudioPermission& permission_;
    std::map<ObjectId, DeviceClock> clocks_;
    std::set<ObjectId> stalled_;
    bool stallAll_ = false;
    std::map<ObjectId, Counters> counters_;  // outlive the clocks, for the inspection
    std::vector<float> mix_;                 // reused by every cycle
};

}  // namespace sim::ca

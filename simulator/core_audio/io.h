// The IO of the simulated aggregate devices: while a device is alive, not stalled, and has a
// started IO proc, its paced clock delivers one cycle of what its tap hears to each running IO
// proc, every framesPerCycle frames of the rate the default output device's IO runs at. That
// rate is the one the cycle says, whatever the tap's format reads. Runs on the event loop's
// thread only.
#pragma once

#include "core_audio/objects.h"
#include "core_audio/output_devices.h"
#include "daemon/paced_clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace sim {
class Daemon;
class PermissionGate;
}  // namespace sim

namespace sim::core_audio {

class CoreAudioIo {
  public:
    CoreAudioIo(Daemon& daemon, CoreAudioObjects& objects, const OutputDevices& outputs,
                PermissionGate& permission)
        : daemon_(daemon), objects_(objects), outputs_(outputs), permission_(permission) {}

    // Starts or stops the device's clock to match its state (alive, stalled, procs running);
    // forgets the clock of a device that no longer exists.
    void update(ObjectId device);
    // The output device's IO rate or the cycle size changed: later cycles keep the pace of the
    // new values from the next cycle on.
    void retimeAll();

    // Stalls (or resumes) one device, or every device (present and future) when none is named.
    void stall(std::optional<ObjectId> device);
    void resume(std::optional<ObjectId> device);
    // Loses the next `cycles` IO cycles of one device, or of each device that exists, on
    // purpose: they are not delivered, but their time passes, so the client sees a hole of
    // exactly that many cycles in the time stamps. Returns the devices it applies to.
    std::vector<ObjectId> dropCycles(std::optional<ObjectId> device, std::uint64_t cycles);

    // Counters of one device's clock, for the inspection.
    nlohmann::json detail(ObjectId device) const;

  private:
    bool shouldRun(ObjectId device) const;
    void deliver(ObjectId device, const PacedClock::Tick& tick);
    // The channels of the device's tap (of its last tap, once that is gone) at the rate the
    // default output device's IO runs at.
    StreamFormat formatOf(AggregateDevice& device) const;
    std::uint64_t hostTicks(EventLoop::Clock::time_point when) const;

    Daemon& daemon_;
    CoreAudioObjects& objects_;
    const OutputDevices& outputs_;
    PermissionGate& permission_;
    struct DeviceIo {
        std::unique_ptr<PacedClock> clock;  // made when the device first runs
        std::uint64_t dropsPending = 0;     // cycles a scripted fault still loses
        std::uint64_t droppedByFault = 0;
    };
    // The IO state of each aggregate device that has run or has drops scripted, kept while the
    // device exists so that its counters survive a stop.
    std::map<ObjectId, DeviceIo> devices_;
    std::set<ObjectId> stalled_;
    bool stallAll_ = false;
    std::vector<float> mix_;  // reused by every cycle
};

}  // namespace sim::core_audio

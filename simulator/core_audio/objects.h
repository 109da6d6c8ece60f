// The simulated audio server's objects: process objects (the world's processes and the
// daemon's own tool clients), the default output device, process taps, private aggregate
// devices and IO procs. Runs on the event loop's thread only.
#pragma once

#include "audio/tap_mixer.h"
#include "core_audio/names.h"
#include "wire/core_audio_protocol.h"
#include "world/audio_world.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::ca {

// What a tap was made from and what a description read gives back.
using TapDescription = wire::ca::TapDescription;

struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool operator==(const StreamFormat&) const = default;
    // The 40-byte AudioStreamBasicDescription of 32-bit float interleaved samples.
    std::string basicDescriptionBytes() const;
};

struct ProcessObject {
    ObjectId id = 0;
    std::int32_t pid = 0;
    // What the property reads answer; for a client that the world does not list, a process
    // without a bundle identifier that runs no audio.
    ProcessSpec spec;
    bool inWorld = false;
};

struct Tap {
    ObjectId id = 0;
    std::uint64_t client = 0;
    TapDescription description;
    StreamFormat format;
    TapMixer mixer;
};

struct AggregateDevice {
    ObjectId id = 0;
    std::uint64_t client = 0;
    std::string uid;
    std::string name;
    ObjectId tap = 0;  // 0 once the tap is gone
    bool alive = true;
    double nominalSampleRate = 0;
    StreamFormat lastFormat;
};

struct IoProc {
    ObjectId id = 0;
    std::uint64_t client = 0;
    ObjectId device = 0;
    std::uint64_t target = 0;  // the client's event target
    bool running = false;
    std::uint64_t cyclesSent = 0;
    std::uint64_t droppedInTransit = 0;  // the client was too far behind to take one more
    std::uint64_t droppedByClient = 0;   // reported by the client: its queue was still busy
};

class CoreAudioObjects {
  public:
    ObjectId allocateId() { return nextId_++; }

    // Brings the process objects in line with the world and the connected tool clients. Each
    // pid has one object; an object keeps its id while its pid stays. Returns true when the
    // list of objects changed; `changedProperties` gets (object, selector) pairs whose value
    // changed.
    bool syncProcesses(const AudioWorld& world,
                       std::vector<std::pair<ObjectId, std::uint32_t>>& changedProperties);
    void addClientPid(pid_t pid) { ++clientPids_[pid]; }
    void removeClientPid(pid_t pid);

    // The output device follows the world's uid; a new uid is a new device object.
    bool syncOutputDevice(const OutputDeviceSpec& spec);

    const std::vector<ProcessObject>& processes() const { return processes_; }
    const ProcessObject* process(ObjectId id) const;
    ObjectId outputDevice() const { return outputDevice_; }

    std::map<ObjectId, Tap>& taps() { return taps_; }
    std::map<ObjectId, AggregateDevice>& aggregates() { return aggregates_; }
    std::map<ObjectId, IoProc>& ioProcs() { return ioProcs_; }
    const std::map<ObjectId, Tap>& taps() const { return taps_; }
    const std::map<ObjectId, AggregateDevice>& aggregates() const { return aggregates_; }
    const std::map<ObjectId, IoProc>& ioProcs() const { return ioProcs_; }
    Tap* tap(ObjectId id) { return find(taps_, id); }
    AggregateDevice* aggregate(ObjectId id) { return find(aggregates_, id); }
    IoProc* ioProc(ObjectId id) { return find(ioProcs_, id); }
    const Tap* tap(ObjectId id) const { return find(taps_, id); }
    const AggregateDevice* aggregate(ObjectId id) const { return find(aggregates_, id); }
    const IoProc* ioProc(ObjectId id) const { return find(ioProcs_, id); }

    // True for any object that exists now: the system, a process, the output device, a tap or
    // an aggregate device.
    bool exists(ObjectId id) const;

  private:
    template <typename Map>
    static auto find(Map& map, ObjectId id) -> decltype(&map.begin()->second) {
        auto found = map.find(id);
        return found == map.end() ? nullptr : &found->second;
    }

    ObjectId nextId_ = 64;
    std::vector<ProcessObject> processes_;
    std::map<pid_t, int> clientPids_;
    ObjectId outputDevice_ = 0;
    std::string outputUid_;
    std::map<ObjectId, Tap> taps_;
    std::map<ObjectId, AggregateDevice> aggregates_;
    std::map<ObjectId, IoProc> ioProcs_;
};

// The format of a tap in this world: the default output's rate, one channel when mono.
StreamFormat tapFormat(const AudioWorld& world, const TapDescription& description);

}  // namespace sim::ca

// The simulated audio server's objects: process objects (the world's processes and the
// daemon's own tool clients), process taps, private aggregate devices and IO procs. The output
// devices are OutputDevices'. Runs on the event loop's thread only.
#pragma once

#include "audio/tap_mixer.h"
#include "core_audio/names.h"
#include "daemon/audio_load.h"
#include "daemon/inspector.h"
#include "wire/core_audio_protocol.h"
#include "world/audio_world.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace sim::core_audio {

// The kinds of object the inspection names.
inline constexpr const char* tapKind = "tap";
inline constexpr const char* aggregateKind = "aggregate-device";
inline constexpr const char* ioProcKind = "io-proc";

// What a tap was made from and what a description read gives back.
using TapDescription = wire::core_audio::TapDescription;

// Bytes of text a tap of that description keeps (its name and uuid).
inline std::size_t textBytesOf(const TapDescription& description) {
    return description.name.size() + description.uuid.size();
}

struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    // What the format announces; the samples delivered are 32-bit float whatever it says.
    std::uint32_t formatId = kAudioFormatLinearPCM;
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
    // The description's processes, looked up once per process in every IO cycle.
    std::unordered_set<ObjectId> listed;
    StreamFormat format;
    TapMixer mixer;
    // Made while its device switched profile, in a world that makes such taps deliver zeros for
    // their whole life.
    bool silentForLife = false;

    void describe(TapDescription newDescription) {
        description = std::move(newDescription);
        listed = {description.processes.begin(), description.processes.end()};
    }
    std::size_t textBytes() const { return textBytesOf(description); }
};

struct AggregateDevice {
    ObjectId id = 0;
    std::uint64_t client = 0;
    std::string uid;
    std::string name;
    ObjectId tap = 0;  // 0 once the tap is gone
    bool alive = true;
    bool isPrivate = false;  // seen by its own client only
    double nominalSampleRate = 0;
    StreamFormat lastFormat;
    // Bytes of text it keeps (its uid and name).
    std::size_t textBytes() const { return uid.size() + name.size(); }
};

struct IoProc {
    ObjectId id = 0;
    std::uint64_t client = 0;
    ObjectId device = 0;
    std::uint64_t target = 0;  // the client's event target
    bool running = false;
    // Held while it runs: the work its cycles take, of the daemon's budget.
    AudioLoad::Share load;
    std::uint64_t cyclesSent = 0;
    std::uint64_t droppedInTransit = 0;  // the client was too far behind to take one more
    std::uint64_t droppedByClient = 0;   // reported by the client: its queue was still busy
};

// The server's object table. It gives out the ids, keeps every object with the client that made
// it, and tells the inspection of each creation and end, with what the object was like at its
// end; ending an object ends what depends on it (a device's IO procs; a device's link to its
// tap), so that no request handler writes that twice.
class CoreAudioObjects {
  public:
    // How an object ended: its client destroyed it, the server reclaimed it (its client went
    // away, or the object it depended on ended), or it was lost under its client when the
    // server restarted.
    enum class End { destroyed, reclaimed, lost };
    // Called after an aggregate device's IO procs or the device itself changed, so that its IO
    // can follow.
    using DeviceObserver = std::function<void(ObjectId device)>;
    // What the inspection shows of an aggregate device beyond its own record (its IO counters).
    using DeviceDetail = std::function<nlohmann::json(ObjectId device)>;

    explicit CoreAudioObjects(Inspector& inspector);
    void observeDevices(DeviceObserver observer, DeviceDetail detail) {
        deviceObserver_ = std::move(observer);
        deviceDetail_ = std::move(detail);
    }

    ObjectId allocateId() { return nextId_++; }

    // Brings the process objects in line with the world and the connected tool clients. Each
    // pid has one object; an object keeps its id while its pid stays. Returns true when the
    // list of objects changed; `changedProperties` gets (object, selector) pairs whose value
    // changed.
    bool syncProcesses(const AudioWorld& world,
                       std::vector<std::pair<ObjectId, std::uint32_t>>& changedProperties);
    void addClientPid(pid_t pid) { ++clientPids_[pid]; }
    void removeClientPid(pid_t pid);

    const std::vector<ProcessObject>& processes() const { return processes_; }
    const ProcessObject* process(ObjectId id) const;

    // Each add gives the object a new id, records it as its client's, and returns the id.
    ObjectId addTap(Tap tap);
    ObjectId addAggregate(AggregateDevice device);
    ObjectId addIoProc(IoProc proc);
    // Gives the tap a new description, weighing its text anew.
    void describeTap(Tap& tap, TapDescription description);
    // Why the client may not keep `added` more bytes of text in its taps and aggregate devices
    // (names, uuids, uids), once `replaced` bytes of what it keeps go; empty when it may.
    std::string refusalOfText(std::uint64_t client, std::size_t added,
                              std::size_t replaced = 0) const;
    // A tap's end leaves its devices running with nothing to hear; a device's end ends its IO
    // procs.
    void removeTap(ObjectId id, End end);
    void removeAggregate(ObjectId id, End end);
    void removeIoProc(ObjectId id, End end);
    // Ends everything the client left behind, as a careful client would have destroyed it: IO
    // procs, then aggregate devices, then taps.
    void reclaimClient(std::uint64_t client);
    // The server restarted: every tap, aggregate device and IO proc of every client is lost,
    // and the process objects come back with new ids.
    void restart(const AudioWorld& world);

    const std::map<ObjectId, Tap>& taps() const { return taps_; }
    const std::map<ObjectId, AggregateDevice>& aggregates() const { return aggregates_; }
    const std::map<ObjectId, IoProc>& ioProcs() const { return ioProcs_; }
    std::map<ObjectId, Tap>& taps() { return taps_; }
    std::map<ObjectId, AggregateDevice>& aggregates() { return aggregates_; }
    std::map<ObjectId, IoProc>& ioProcs() { return ioProcs_; }
    Tap* tap(ObjectId id) { return find(taps_, id); }
    AggregateDevice* aggregate(ObjectId id) { return find(aggregates_, id); }
    IoProc* ioProc(ObjectId id) { return find(ioProcs_, id); }
    const Tap* tap(ObjectId id) const { return find(taps_, id); }
    const AggregateDevice* aggregate(ObjectId id) const { return find(aggregates_, id); }
    const IoProc* ioProc(ObjectId id) const { return find(ioProcs_, id); }
    // The first tap whose description has the uid, or none.
    const Tap* tapWithUid(const std::string& uid) const;
    // Whether the client owns a live object of that id.
    bool owns(std::uint64_t client, ObjectId id) const;
    // Whether the client can see the object: a private tap or aggregate device, and every IO
    // proc, only the client that made it, as on a Mac, where they belong to one process; every
    // other object (the system, processes, output devices, public taps and aggregate devices)
    // every client.
    bool visibleTo(std::uint64_t client, ObjectId id) const;

    // True for the system, a process, a tap or an aggregate device that exists now.
    bool exists(ObjectId id) const;

    // What the inspection shows of a live tap, aggregate device or IO proc; null otherwise.
    nlohmann::json detail(ObjectId id) const;

  private:
    template <typename Map>
    static auto find(Map& map, ObjectId id) -> decltype(&map.begin()->second) {
        auto found = map.find(id);
        return found == map.end() ? nullptr : &found->second;
    }
    template <typename Object>
    ObjectId add(std::map<ObjectId, Object>& table, const char* kind, Object object);
    void ended(std::uint64_t client, const char* kind, ObjectId id, const nlohmann::json& last,
               End end);
    // Counts `added` more and `removed` fewer bytes of the client's text.
    void weigh(std::uint64_t client, std::size_t added, std::size_t removed);
    // Ends the IO procs, then the aggregate devices, then the taps of the clients `whose`
    // chooses, as a careful client would destroy them.
    void endObjectsOf(const std::function<bool(std::uint64_t client)>& whose, End end);

    Inspector& inspector_;
    DeviceObserver deviceObserver_;
    DeviceDetail deviceDetail_;
    ObjectId nextId_ = 64;
    std::vector<ProcessObject> processes_;
    std::map<pid_t, int> clientPids_;
    std::map<ObjectId, Tap> taps_;
    std::map<ObjectId, AggregateDevice> aggregates_;
    std::map<ObjectId, IoProc> ioProcs_;
    std::map<std::uint64_t, std::size_t> textBytesOfClient_;
};

// The format of a tap at `sampleRate`: one channel when mono, the id the world's IO announces.
StreamFormat tapFormat(double sampleRate, const TapDescription& description, const IoSpec& io);

}  // namespace sim::core_audio

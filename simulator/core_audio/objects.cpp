/*
 * Holds the audio server's objects: processes, taps, aggregate devices and IO procs, with the
 * bytes of text each client keeps in them. Processes follow the world and the connected clients
 * through syncProcesses(); the others are added for a client and end through the remove functions,
 * which take the last detail, erase the object and then tell the inspector how it ended. Removing
 * an aggregate ends its IO procs too, and the device observer hears of both. Pointers into the
 * tables do not outlive an erasure, so what is needed later is copied first.
 */
#include "core_audio/objects.h"

#include "daemon/limits.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace sim::core_audio {

std::string StreamFormat::basicDescriptionBytes() const {
    AudioStreamBasicDescription record;
    record.mSampleRate = sampleRate;
    record.mFormatID = formatId;
    record.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    // Samples are interleaved 32-bit floats and a packet is one frame: 2 channels make 8 bytes per
    // packet and per frame.
    record.mBytesPerPacket = 4 * channels;
    record.mFramesPerPacket = 1;
    record.mBytesPerFrame = 4 * channels;
    record.mChannelsPerFrame = channels;
    record.mBitsPerChannel = 32;
    std::string bytes(sizeof record, '\0');
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

StreamFormat tapFormat(double sampleRate, const TapDescription& description, const IoSpec& io) {
    StreamFormat format{sampleRate, description.mono ? 1U : 2U};
    // A text that is no four-character code leaves the format id at its default.
    if (const auto id = fourCharCodeOf(io.tapFormatId)) {
        format.formatId = *id;
    }
    return format;
}

// Matches the process objects to the union of the world's processes and the clients' pids. Objects
// whose pid stays keep their id, so listeners on them remain valid. Returns whether an object came
// or went; changedProperties gets only the changes of objects that stayed.
bool CoreAudioObjects::syncProcesses(
    const AudioWorld& world, std::vector<std::pair<ObjectId, std::uint32_t>>& changedProperties) {
    std::set<pid_t> wanted;
    for (const auto& process : world.processes) {
        wanted.insert(process.pid);
    }
    for (const auto& [pid, connections] : clientPids_) {
        wanted.insert(pid);
    }
    bool listChanged = false;
    std::erase_if(processes_, [&](const ProcessObject& object) {
        const bool gone = wanted.count(object.pid) == 0;
        listChanged = listChanged || gone;
        return gone;
    });
    auto specFor = [&](pid_t pid, bool& inWorld) {
        // The world's entry wins over a mere connection. When it is removed while the client is
        // still connected, the object stays with a default spec, and each value that differs from
        // before is reported as changed.
        if (const ProcessSpec* spec = world.process(pid)) {
            inWorld = true;
            return *spec;
        }
        inWorld = false;
        ProcessSpec client;
        client.pid = pid;
        return client;
    };
    std::set<pid_t> present;
    for (auto& object : processes_) {
        present.insert(object.pid);
        bool inWorld = false;
        ProcessSpec spec = specFor(object.pid, inWorld);
        if (spec.bundleId != object.spec.bundleId) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyBundleID);
        }
        if (spec.runningInput != object.spec.runningInput) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyIsRunningInput);
        }
        if (spec.runningOutput != object.spec.runningOutput) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyIsRunningOutput);
        }
        object.spec = std::move(spec);
        object.inWorld = inWorld;
    }
    // New objects in the world's order, then new clients in pid order.
    auto add = [&](pid_t pid) {
        // A pid that is both in the world and a client's gets one object, made in the world's
        // pass.
        if (!present.insert(pid).second) {
            return;
        }
        ProcessObject object;
        object.id = allocateId();
        object.pid = pid;
        object.spec = specFor(pid, object.inWorld);
        processes_.push_back(std::move(object));
        listChanged = true;
    };
    for (const auto& process : world.processes) {
        add(process.pid);
    }
    for (const auto& [pid, connections] : clientPids_) {
        add(pid);
    }
    return listChanged;
}

void CoreAudioObjects::removeClientPid(pid_t pid) {
    auto found = clientPids_.find(pid);
    // Counts connections, so a pid with two of them goes with the second. The process object
    // itself stays until the next syncProcesses(). An unknown pid is ignored.
    if (found != clientPids_.end() && --found->second == 0) {
        clientPids_.erase(found);
    }
}

CoreAudioObjects::CoreAudioObjects(Inspector& inspector) : inspector_(inspector) {}

template <typename Object>
ObjectId CoreAudioObjects::add(std::map<ObjectId, Object>& table, const char* kind, Object object) {
    object.id = allocateId();
    const ObjectId id = object.id;
    // The client is read before the object is moved into the table.
    inspector_.objectCreated(object.client, kind, id);
    table.emplace(id, std::move(object));
    return id;
}

void CoreAudioObjects::weigh(std::uint64_t client, std::size_t added, std::size_t removed) {
    std::size_t& bytes = textBytesOfClient_[client];
    // Replacing 40 bytes by 25 in a total of 100 gives 100 + 25 - 40 = 85. The caller must remove
    // only what was added before, as the total is unsigned. A client at 0 loses its entry.
    bytes = bytes + added - removed;
    if (bytes == 0) {
        textBytesOfClient_.erase(client);
    }
}

ObjectId CoreAudioObjects::addTap(Tap tap) {
    // Weighed first, because add() takes the tap's contents away.
    weigh(tap.client, tap.textBytes(), 0);
    return add(taps_, tapKind, std::move(tap));
}

ObjectId CoreAudioObjects::addAggregate(AggregateDevice device) {
    weigh(device.client, device.textBytes(), 0);
    return add(aggregates_, aggregateKind, std::move(device));
}

ObjectId CoreAudioObjects::addIoProc(IoProc proc) {
    return add(ioProcs_, ioProcKind, std::move(proc));
}

void CoreAudioObjects::describeTap(Tap& tap, TapDescription description) {
    // The old size has to be taken before describe() replaces the text.
    const std::size_t before = tap.textBytes();
    tap.describe(std::move(description));
    weigh(tap.client, tap.textBytes(), before);
}

// Empty when the text may be kept, else the reason for the refusal. It changes nothing; weigh()
// does the counting. `replaced` must be part of what the client already holds. Were the limit 100,
// a client with 90 bytes that swaps 30 for 40 would reach exactly 100 and be accepted; 41 would be
// refused.
std::string CoreAudioObjects::refusalOfText(std::uint64_t client, std::size_t added,
                                            std::size_t replaced) const {
    const auto found = textBytesOfClient_.find(client);
    const std::size_t kept = (found == textBytesOfClient_.end() ? 0 : found->second) - replaced;
    if (kept + added <= limits::maxObjectTextBytesPerClient) {
        return {};
    }
    return "the names and uuids of this client's taps and aggregate devices would take " +
           std::to_string(kept + added) + " bytes, over the limit of " +
           std::to_string(limits::maxObjectTextBytesPerClient) + " bytes of one client";
}

void CoreAudioObjects::ended(std::uint64_t client, const char* kind, ObjectId id,
                             const nlohmann::json& last, End end) {
    switch (end) {
        case End::destroyed:
            inspector_.objectDestroyed(client, kind, id, last);
            return;
        case End::reclaimed:
            inspector_.objectReclaimed(client, kind, id, last);
            return;
        case End::lost:
            inspector_.objectLost(client, kind, id, last);
            return;
    }
}

void CoreAudioObjects::removeTap(ObjectId id, End end) {
    const Tap* tap = this->tap(id);
    if (tap == nullptr) {
        return;
    }
    // Taken while the tap is still in the table: detail() would answer null later, and the pointer
    // ends with the erasure.
    const nlohmann::json last = detail(id);
    const std::uint64_t client = tap->client;
    weigh(client, 0, tap->textBytes());
    taps_.erase(id);
    for (auto& [deviceId, device] : aggregates_) {
        if (device.tap == id) {
            device.tap = 0;  // the device goes on, with nothing to hear
        }
    }
    ended(client, tapKind, id, last, end);
}

void CoreAudioObjects::removeAggregate(ObjectId id, End end) {
    const AggregateDevice* device = aggregate(id);
    if (device == nullptr) {
        return;
    }
    // IO procs end with their device; their owner did not destroy them.
    std::vector<ObjectId> procs;
    // The ids are gathered first, because removeIoProc() erases from the map that this loop walks.
    for (const auto& [procId, proc] : ioProcs_) {
        if (proc.device == id) {
            procs.push_back(procId);
        }
    }
    for (const ObjectId procId : procs) {
        removeIoProc(procId, end == End::lost ? End::lost : End::reclaimed);
    }
    // Comes after the procs have ended but before the observer hears that the device is gone,
    // since detail() asks deviceDetail_ only for an aggregate that is still listed.
    const nlohmann::json last = detail(id);
    const std::uint64_t client = device->client;
    weigh(client, 0, device->textBytes());
    aggregates_.erase(id);
    if (deviceObserver_) {
        deviceObserver_(id);
    }
    ended(client, aggregateKind, id, last, end);
}

void CoreAudioObjects::removeIoProc(ObjectId id, End end) {
    const IoProc* proc = ioProc(id);
    if (proc == nullptr) {
        return;
    }
    const nlohmann::json last = detail(id);
    const std::uint64_t client = proc->client;
    const ObjectId device = proc->device;
    // Erased before the observer is called, so an observer that looks at the device's procs no
    // longer finds this one.
    ioProcs_.erase(id);
    if (deviceObserver_) {
        deviceObserver_(device);
    }
    ended(client, ioProcKind, id, last, end);
}

// The order matters. A client's IO procs go first, so they end in the way given rather than as a
// side effect of their device. Aggregates go before taps, so their last detail still names the
// tap; removeTap() would have set it to 0. Procs that other clients have on these devices end in
// removeAggregate().
void CoreAudioObjects::endObjectsOf(const std::function<bool(std::uint64_t client)>& whose,
                                    End end) {
    auto idsOf = [&whose](const auto& map) {
        std::vector<ObjectId> ids;
        for (const auto& [id, object] : map) {
            if (whose(object.client)) {
                ids.push_back(id);
            }
        }
        return ids;
    };
    // Each list is a copy made before its loop, so the removals may change the table.
    for (const ObjectId id : idsOf(ioProcs_)) {
        removeIoProc(id, end);
    }
    for (const ObjectId id : idsOf(aggregates_)) {
        removeAggregate(id, end);
    }
    for (const ObjectId id : idsOf(taps_)) {
        removeTap(id, end);
    }
}

void CoreAudioObjects::reclaimClient(std::uint64_t client) {
    endObjectsOf([client](std::uint64_t owner) { return owner == client; }, End::reclaimed);
}

void CoreAudioObjects::restart(const AudioWorld& world) {
    endObjectsOf([](std::uint64_t) { return true; }, End::lost);
    // With no old objects left, syncProcesses() gives every process a new id and finds no changed
    // properties, so `ignored` stays empty. clientPids_ is kept: clients that are still connected
    // get their process objects back.
    processes_.clear();
    std::vector<std::pair<ObjectId, std::uint32_t>> ignored;
    syncProcesses(world, ignored);
}

// Matches the uuid of the description and does not look at privacy; a caller that must respect it
// has to ask visibleTo().
const Tap* CoreAudioObjects::tapWithUid(const std::string& uid) const {
    for (const auto& [id, tap] : taps_) {
        if (tap.description.uuid == uid) {
            return &tap;
        }
    }
    return nullptr;
}

// Privacy hides taps and aggregates from other clients, while an IO proc is visible to its owner
// alone. Any other id gives true, even one that names nothing, so this is no test of existence.
bool CoreAudioObjects::visibleTo(std::uint64_t client, ObjectId id) const {
    if (const Tap* found = tap(id)) {
        return !found->description.isPrivate || found->client == client;
    }
    if (const AggregateDevice* found = aggregate(id)) {
        return !found->isPrivate || found->client == client;
    }
    if (const IoProc* found = ioProc(id)) {
        return found->client == client;
    }
    return true;
}

bool CoreAudioObjects::owns(std::uint64_t client, ObjectId id) const {
    if (const Tap* found = tap(id)) {
        return found->client == client;
    }
    if (const AggregateDevice* found = aggregate(id)) {
        return found->client == client;
    }
    if (const IoProc* found = ioProc(id)) {
        return found->client == client;
    }
    // Processes and the system object belong to no client.
    return false;
}

nlohmann::json CoreAudioObjects::detail(ObjectId id) const {
    if (const IoProc* proc = ioProc(id)) {
        return {{"device", proc->device},
                {"running", proc->running},
                {"cyclesSent", proc->cyclesSent},
                {"droppedInTransit", proc->droppedInTransit},
                {"droppedByClient", proc->droppedByClient}};
    }
    if (const AggregateDevice* device = aggregate(id)) {
        // Starts from what deviceDetail_ supplies, when it is set; the keys below overwrite any of
        // the same name.
        nlohmann::json out = deviceDetail_ ? deviceDetail_(id) : nlohmann::json::object();
        out["uid"] = device->uid;
        out["tap"] = device->tap;
        out["alive"] = device->alive;
        out["nominalSampleRate"] = device->nominalSampleRate;
        return out;
    }
    if (const Tap* tap = this->tap(id)) {
        nlohmann::json out = {{"uuid", tap->description.uuid},
                              {"mono", tap->description.mono},
                              {"processes", tap->description.processes},
                              {"sampleRate", tap->format.sampleRate},
                              {"channels", tap->format.channels}};
        if (tap->silentForLife) {
            out["silentForLife"] = true;
        }
        return out;
    }
    return nullptr;
}

const ProcessObject* CoreAudioObjects::process(ObjectId id) const {
    for (const auto& object : processes_) {
        if (object.id == id) {
            return &object;
        }
    }
    return nullptr;
}

// IO procs are left out: an id that names one gives false here, though detail() knows it.
bool CoreAudioObjects::exists(ObjectId id) const {
    return id == kAudioObjectSystemObject || process(id) != nullptr || taps_.count(id) != 0 ||
           aggregates_.count(id) != 0;
}

}  // namespace sim::core_audio

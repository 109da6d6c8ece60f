#include "core_audio/service.h"

#include "audio/sound_check.h"
#include "daemon/services.h"
#include "wire/protocol.h"

#include <algorithm>
#include <memory>

namespace sim::ca {

CoreAudioService::CoreAudioService(Daemon& daemon)
    : daemon_(daemon), listeners_(daemon), permission_(daemon), io_(daemon, objects_, permission_) {
    std::vector<std::pair<ObjectId, std::uint32_t>> ignored;
    objects_.syncProcesses(daemon_.world().audio(), ignored);
    objects_.syncOutputDevice(daemon_.world().audio().defaultOutput);
    outputRate_ = daemon_.world().audio().defaultOutput.sampleRate;
}

void CoreAudioService::attach() {
    // The processes play their sounds through this server: a world whose sound files cannot be
    // played is refused.
    daemon_.world().addCheck(checkSounds);
    auto on = [this](const char* op, void (CoreAudioService::*method)(const Request&)) {
        daemon_.handle(
            op, [this, method](const Request& request) { (this->*method)(request); },
            /*logArguments=*/true);
    };
    on(wire::ca::op::getSize, &CoreAudioService::getSize);
    on(wire::ca::op::get, &CoreAudioService::get);
    on(wire::ca::op::set, &CoreAudioService::set);
    on(wire::ca::op::addListener, &CoreAudioService::addListener);
    on(wire::ca::op::removeListener, &CoreAudioService::removeListener);
    on(wire::ca::op::createTap, &CoreAudioService::createTap);
    on(wire::ca::op::destroyTap, &CoreAudioService::destroyTap);
    on(wire::ca::op::createAggregate, &CoreAudioService::createAggregate);
    on(wire::ca::op::destroyAggregate, &CoreAudioService::destroyAggregate);
    on(wire::ca::op::createIoProc, &CoreAudioService::createIoProc);
    on(wire::ca::op::destroyIoProc, &CoreAudioService::destroyIoProc);
    on(wire::ca::op::start, &CoreAudioService::startDevice);
    on(wire::ca::op::stop, &CoreAudioService::stopDevice);
    // Sent by a client whose queue was still busy when cycles arrived; not logged, since a
    // stalled client may send many.
    daemon_.handle(wire::ca::op::reportDrops, [this](const Request& request) {
        if (IoProc* proc = objects_.ioProc(request.args.at(wire::ca::member::id).get<ObjectId>());
            proc != nullptr && proc->client == request.client) {
            proc->droppedByClient =
                std::max(proc->droppedByClient,
                         request.args.at(wire::ca::member::dropped).get<std::uint64_t>());
        }
        request.reply(kAudioHardwareNoError);
    });
    registerActions();
    daemon_.world().observe([this](const nlohmann::json&) { worldChanged(); });
    daemon_.onClientReady([this](std::uint64_t client, pid_t pid, const std::string& role) {
        clientReady(client, pid, role);
    });
    daemon_.onClientGone([this](std::uint64_t client) { clientGone(client); });
    daemon_.inspector().addDetailProvider([this](std::uint32_t id) { return detail(id); });
}

void CoreAudioService::createTap(const Request& request) {
    if (failedByFault(request, "createProcessTap")) {
        return;
    }
    Tap tap;
    tap.id = objects_.allocateId();
    tap.client = request.client;
    tap.description =
        wire::ca::tapDescriptionFromJson(request.args.at(wire::ca::member::description));
    tap.format = tapFormat(daemon_.world().audio(), tap.description);
    const ObjectId id = tap.id;
    objects_.taps().emplace(id, std::move(tap));
    daemon_.inspector().objectCreated(request.client, "tap", id);
    request.reply(kAudioHardwareNoError, {{wire::ca::member::id, id}});
}

void CoreAudioService::destroyTap(const Request& request) {
    const auto id = request.args.at(wire::ca::member::id).get<ObjectId>();
    if (failedByFault(request, "destroyProcessTap")) {
        return;
    }
    Tap* tap = objects_.tap(id);
    if (tap == nullptr || tap->client != request.client) {
        request.fail(kAudioHardwareBadObjectError, "no such tap");
        return;
    }
    const nlohmann::json last = detail(id);
    objects_.taps().erase(id);
    for (auto& [deviceId, device] : objects_.aggregates()) {
        if (device.tap == id) {
            device.tap = 0;  // the device goes on, with nothing to hear
        }
    }
    daemon_.inspector().objectDestroyed(request.client, "tap", id, last);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::createAggregate(const Request& request) {
    if (failedByFault(request, "createAggregateDevice")) {
        return;
    }
    const auto& description = request.args.at(wire::ca::member::description);
    const auto uid = description.value(kAudioAggregateDeviceUIDKey, std::string());
    if (uid.empty()) {
        request.fail(kAudioHardwareIllegalOperationError, "an aggregate device needs a uid");
        return;
    }
    for (const auto& [id, device] : objects_.aggregates()) {
        if (device.uid == uid) {
            request.fail(kAudioHardwareIllegalOperationError,
                         "an aggregate device with uid " + uid + " exists");
            return;
        }
    }
    AggregateDevice device;
    device.client = request.client;
    device.uid = uid;
    device.name = description.value(kAudioAggregateDeviceNameKey, std::string());
    device.lastFormat = StreamFormat{daemon_.world().audio().defaultOutput.sampleRate, 2};
    if (description.contains(kAudioAggregateDeviceTapListKey)) {
        for (const auto& member : description.at(kAudioAggregateDeviceTapListKey)) {
            const auto tapUid = member.at(kAudioSubTapUIDKey).get<std::string>();
            const auto tap = std::find_if(
                objects_.taps().begin(), objects_.taps().end(),
                [&](const auto& entry) { return entry.second.description.uuid == tapUid; });
            if (tap == objects_.taps().end()) {
                request.fail(kAudioHardwareBadObjectError, "no tap has the uid " + tapUid);
                return;
            }
            device.tap = tap->first;
            device.lastFormat = tap->second.format;
        }
    }
    device.nominalSampleRate = device.lastFormat.sampleRate;
    device.id = objects_.allocateId();
    const ObjectId id = device.id;
    objects_.aggregates().emplace(id, std::move(device));
    daemon_.inspector().objectCreated(request.client, "aggregate-device", id);
    request.reply(kAudioHardwareNoError, {{wire::ca::member::id, id}});
}

void CoreAudioService::destroyAggregate(const Request& request) {
    const auto id = request.args.at(wire::ca::member::id).get<ObjectId>();
    if (failedByFault(request, "destroyAggregateDevice")) {
        return;
    }
    AggregateDevice* device = objects_.aggregate(id);
    if (device == nullptr || device->client != request.client) {
        request.fail(kAudioHardwareBadDeviceError, "no such aggregate device");
        return;
    }
    forgetAggregate(id, /*reclaimed=*/false);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::forgetAggregate(ObjectId id, bool reclaimed) {
    std::vector<ObjectId> procs;
    for (const auto& [procId, proc] : objects_.ioProcs()) {
        if (proc.device == id) {
            procs.push_back(procId);
        }
    }
    // IO procs die with their device; their owner did not destroy them.
    for (const ObjectId procId : procs) {
        forgetIoProc(procId, /*reclaimed=*/true);
    }
    const nlohmann::json last = detail(id);
    const std::uint64_t client = objects_.aggregate(id)->client;
    objects_.aggregates().erase(id);
    io_.update(id);
    if (reclaimed) {
        daemon_.inspector().objectReclaimed(client, "aggregate-device", id, last);
    } else {
        daemon_.inspector().objectDestroyed(client, "aggregate-device", id, last);
    }
}

void CoreAudioService::createIoProc(const Request& request) {
    if (failedByFault(request, "createIOProc")) {
        return;
    }
    const auto device = request.args.at(wire::ca::member::device).get<ObjectId>();
    if (objects_.aggregate(device) == nullptr) {
        request.fail(kAudioHardwareBadDeviceError, "IO procs run on aggregate devices only");
        return;
    }
    IoProc proc;
    proc.id = objects_.allocateId();
    proc.client = request.client;
    proc.device = device;
    proc.target = request.args.at(wire::ca::member::target).get<std::uint64_t>();
    const ObjectId id = proc.id;
    objects_.ioProcs().emplace(id, proc);
    daemon_.inspector().objectCreated(request.client, "io-proc", id);
    request.reply(kAudioHardwareNoError, {{wire::ca::member::id, id}});
}

void CoreAudioService::destroyIoProc(const Request& request) {
    const auto id = request.args.at(wire::ca::member::id).get<ObjectId>();
    if (failedByFault(request, "destroyIOProc")) {
        return;
    }
    IoProc* proc = objects_.ioProc(id);
    if (proc == nullptr || proc->client != request.client ||
        proc->device != request.args.at(wire::ca::member::device).get<ObjectId>()) {
        request.fail(kAudioHardwareBadObjectError, "no such IO proc on that device");
        return;
    }
    forgetIoProc(id, /*reclaimed=*/false);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::forgetIoProc(ObjectId id, bool reclaimed) {
    const IoProc proc = *objects_.ioProc(id);
    const nlohmann::json last = detail(id);
    objects_.ioProcs().erase(id);
    io_.update(proc.device);
    if (reclaimed) {
        daemon_.inspector().objectReclaimed(proc.client, "io-proc", id, last);
    } else {
        daemon_.inspector().objectDestroyed(proc.client, "io-proc", id, last);
    }
}

void CoreAudioService::startDevice(const Request& request) {
    if (failedByFault(request, "deviceStart")) {
        return;
    }
    const auto deviceId = request.args.at(wire::ca::member::device).get<ObjectId>();
    const auto procId = request.args.at(wire::ca::member::id).get<ObjectId>();
    AggregateDevice* device = objects_.aggregate(deviceId);
    if (device == nullptr || !device->alive) {
        request.fail(kAudioHardwareBadDeviceError, "the device is gone");
        return;
    }
    if (procId != 0) {
        IoProc* proc = objects_.ioProc(procId);
        if (proc == nullptr || proc->device != deviceId || proc->client != request.client) {
            request.fail(kAudioHardwareBadObjectError, "no such IO proc on that device");
            return;
        }
        proc->running = true;
        io_.update(deviceId);
    }
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::stopDevice(const Request& request) {
    if (failedByFault(request, "deviceStop")) {
        return;
    }
    const auto deviceId = request.args.at(wire::ca::member::device).get<ObjectId>();
    const auto procId = request.args.at(wire::ca::member::id).get<ObjectId>();
    if (objects_.aggregate(deviceId) == nullptr) {
        request.fail(kAudioHardwareBadDeviceError, "no such device");
        return;
    }
    if (procId != 0) {
        IoProc* proc = objects_.ioProc(procId);
        if (proc == nullptr || proc->device != deviceId || proc->client != request.client) {
            request.fail(kAudioHardwareBadObjectError, "no such IO proc on that device");
            return;
        }
        proc->running = false;
        io_.update(deviceId);
    }
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::addListener(const Request& request) {
    CoreAudioListeners::Registration registration;
    registration.client = request.client;
    const auto address = wire::ca::addressFromJson(request.args);
    registration.object = address.object;
    registration.selector = address.selector;
    registration.scope = address.scope;
    registration.element = address.element;
    registration.target = request.args.at(wire::ca::member::target).get<std::uint64_t>();
    if (failedByFault(request, "addListener:" + platform::fourCharCodeText(registration.selector),
                      "addListener fault")) {
        return;
    }
    if (!objects_.exists(registration.object)) {
        request.fail(kAudioHardwareBadObjectError, "no such object");
        return;
    }
    registration.id = objects_.allocateId();
    listeners_.add(registration);
    daemon_.inspector().objectCreated(request.client, "listener", registration.id);
    request.reply(kAudioHardwareNoError, {{wire::ca::member::id, registration.id}});
}

void CoreAudioService::removeListener(const Request& request) {
    const auto id = request.args.at(wire::ca::member::id).get<std::uint32_t>();
    const nlohmann::json last = detail(id);
    if (!listeners_.remove(request.client, id)) {
        request.fail(kAudioHardwareIllegalOperationError, "no such listener");
        return;
    }
    daemon_.inspector().objectDestroyed(request.client, "listener", id, last);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::refreshTapFormat(Tap& tap) {
    const StreamFormat format = tapFormat(daemon_.world().audio(), tap.description);
    if (format == tap.format) {
        return;
    }
    tap.format = format;
    listeners_.fire(tap.id, kAudioTapPropertyFormat);
}

void CoreAudioService::worldChanged() {
    const AudioWorld& world = daemon_.world().audio();
    std::vector<std::pair<ObjectId, std::uint32_t>> changed;
    const bool listChanged = objects_.syncProcesses(world, changed);
    if (objects_.syncOutputDevice(world.defaultOutput)) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    }
    if (world.defaultOutput.sampleRate != outputRate_) {
        outputRate_ = world.defaultOutput.sampleRate;
        listeners_.fire(objects_.outputDevice(), kAudioDevicePropertyNominalSampleRate);
    }
    for (auto& [id, tap] : objects_.taps()) {
        refreshTapFormat(tap);
    }
    io_.reanchorAll();
    if (listChanged) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    }
    for (const auto& [object, selector] : changed) {
        listeners_.fire(object, selector);
    }
    permission_.worldChanged();
}

void CoreAudioService::clientReady(std::uint64_t client, pid_t pid, const std::string& role) {
    // The tools are processes of the simulated Mac; control clients (tests, the ctl tool) are
    // not.
    if (role != wire::roleTool) {
        return;
    }
    toolClients_[client] = pid;
    objects_.addClientPid(pid);
    std::vector<std::pair<ObjectId, std::uint32_t>> changed;
    if (objects_.syncProcesses(daemon_.world().audio(), changed)) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    }
}

void CoreAudioService::clientGone(std::uint64_t client) {
    std::vector<ObjectId> procs;
    for (const auto& [id, proc] : objects_.ioProcs()) {
        if (proc.client == client) {
            procs.push_back(id);
        }
    }
    for (const ObjectId id : procs) {
        forgetIoProc(id, /*reclaimed=*/true);
    }
    for (const auto& registration : listeners_.removeClient(client)) {
        daemon_.inspector().objectReclaimed(client, "listener", registration.id);
    }
    std::vector<ObjectId> devices;
    for (const auto& [id, device] : objects_.aggregates()) {
        if (device.client == client) {
            devices.push_back(id);
        }
    }
    for (const ObjectId id : devices) {
        forgetAggregate(id, /*reclaimed=*/true);
    }
    std::vector<ObjectId> taps;
    for (const auto& [id, tap] : objects_.taps()) {
        if (tap.client == client) {
            taps.push_back(id);
        }
    }
    for (const ObjectId id : taps) {
        const nlohmann::json last = detail(id);
        objects_.taps().erase(id);
        for (auto& [deviceId, device] : objects_.aggregates()) {
            if (device.tap == id) {
                device.tap = 0;
            }
        }
        daemon_.inspector().objectReclaimed(client, "tap", id, last);
    }
    permission_.clientGone(client);
    auto tool = toolClients_.find(client);
    if (tool != toolClients_.end()) {
        objects_.removeClientPid(tool->second);
        toolClients_.erase(tool);
        std::vector<std::pair<ObjectId, std::uint32_t>> changed;
        if (objects_.syncProcesses(daemon_.world().audio(), changed)) {
            listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
        }
    }
}

nlohmann::json CoreAudioService::detail(std::uint32_t id) const {
    const CoreAudioObjects& objects = objects_;
    if (const IoProc* proc = objects.ioProc(id)) {
        return {{"device", proc->device},
                {"running", proc->running},
                {"cyclesSent", proc->cyclesSent},
                {"droppedInTransit", proc->droppedInTransit},
                {"droppedByClient", proc->droppedByClient}};
    }
    if (const AggregateDevice* device = objects.aggregate(id)) {
        nlohmann::json out = io_.detail(id);
        out["uid"] = device->uid;
        out["tap"] = device->tap;
        out["alive"] = device->alive;
        out["nominalSampleRate"] = device->nominalSampleRate;
        return out;
    }
    if (const Tap* tap = objects.tap(id)) {
        return {{"uuid", tap->description.uuid},
                {"mono", tap->description.mono},
                {"processes", tap->description.processes},
                {"sampleRate", tap->format.sampleRate},
                {"channels", tap->format.channels}};
    }
    if (const auto* registration = listeners_.find(id)) {
        return {{"object", registration->object},
                {"selector", platform::fourCharCodeText(registration->selector)}};
    }
    return nullptr;
}

}  // namespace sim::ca

namespace sim {

void registerCoreAudioService(Daemon& daemon) {
    // The daemon's handlers and observers point into the service, so the daemon keeps it.
    auto service = std::make_shared<ca::CoreAudioService>(daemon);
    service->attach();
    daemon.keepAlive(std::move(service));
}

}  // namespace sim

/*
 * Creates, runs and destroys the taps, aggregate devices, IO procs and listeners of the server's
 * clients, and keeps them in step with the simulated world. attach() binds each operation to a
 * method. A client that records makes a tap, then an aggregate device naming the tap's uid, then
 * an IO proc on that device, and starts it. Changes of the world enter through worldChanged(),
 * which brings the object tables up to date, derives tap formats and device rates from the default
 * output and notifies listeners. Requests and world changes meet in objects_ and outputs_, which
 * the handlers consult before they answer.
 */
#include "core_audio/service.h"

#include "audio/sound_check.h"
#include "daemon/limits.h"
#include "daemon/services.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"

#include <algorithm>
#include <memory>

namespace sim::core_audio {

// The outputs draw their ids from objects_, so devices, taps, processes and listeners share one
// sequence, and read() can try an id against one table after another. No operation is handled
// until attach() has run.
CoreAudioService::CoreAudioService(Daemon& daemon)
    : daemon_(daemon),
      objects_(daemon.inspector()),
      outputs_(daemon.loop(), [this] { return objects_.allocateId(); }),
      listeners_(daemon),
      permission_(
          daemon, "systemAudio",
          [](const World& world) -> const PermissionSpec& { return world.audio().systemAudio; },
          [](const Request& request) {
              request.fail(kAudioDevicePermissionsError,
                           "the user does not allow recording system audio");
          }),
      io_(daemon, objects_, outputs_, permission_) {
    objects_.observeDevices([this](ObjectId device) { io_.update(device); },
                            [this](ObjectId device) { return io_.detail(device); });
    // The first synchronisation only fills the tables. No listener can be registered yet, so the
    // changes it collects are dropped.
    std::vector<std::pair<ObjectId, std::uint32_t>> ignored;
    objects_.syncProcesses(daemon_.world().audio(), ignored);
    outputs_.sync(daemon_.world().audio());
    // Start from the current default output, so that the first call of followDefaultDevice() does
    // not mistake it for a new device and overwrite the rates of the aggregate devices.
    followedDevice_ = outputs_.defaultId();
    followedRate_ = outputs_.defaultDevice().readRate;
    // Registered after the first synchronisation, which therefore does not call these. A new
    // readable rate is announced for whichever device it belongs to, but only the default output's
    // rate carries on to taps and aggregate devices.
    outputs_.observe({[this](ObjectId) { io_.retimeAll(); },
                      [this](ObjectId device) {
                          listeners_.fire(device, kAudioDevicePropertyNominalSampleRate);
                          if (device == outputs_.defaultId()) {
                              followDefaultDevice();
                          }
                      }});
}

// The callbacks registered here capture a bare pointer to the service, so it has to live as long
// as the daemon may call them; registerCoreAudioService() arranges that.
void CoreAudioService::attach() {
    // The processes play their sounds through this server: a world whose sound files cannot be
    // played is refused.
    daemon_.world().addCheck(checkSounds);
    auto on = [this](const char* op, void (CoreAudioService::*method)(const Request&)) {
        daemon_.handle(
            op, [this, method](const Request& request) { (this->*method)(request); },
            /*logArguments=*/true);
    };
    on(wire::core_audio::op::getSize, &CoreAudioService::getSize);
    on(wire::core_audio::op::get, &CoreAudioService::get);
    on(wire::core_audio::op::set, &CoreAudioService::set);
    on(wire::core_audio::op::addListener, &CoreAudioService::addListener);
    on(wire::core_audio::op::removeListener, &CoreAudioService::removeListener);
    on(wire::core_audio::op::createTap, &CoreAudioService::createTap);
    on(wire::core_audio::op::destroyTap, &CoreAudioService::destroyTap);
    on(wire::core_audio::op::createAggregate, &CoreAudioService::createAggregate);
    on(wire::core_audio::op::destroyAggregate, &CoreAudioService::destroyAggregate);
    on(wire::core_audio::op::createIoProc, &CoreAudioService::createIoProc);
    on(wire::core_audio::op::destroyIoProc, &CoreAudioService::destroyIoProc);
    // Start and stop share one method with a flag, so they do not fit the signature that the
    // helper above binds.
    daemon_.handle(
        wire::core_audio::op::start, [this](const Request& request) { setRunning(request, true); },
        /*logArguments=*/true);
    daemon_.handle(
        wire::core_audio::op::stop, [this](const Request& request) { setRunning(request, false); },
        /*logArguments=*/true);
    // Sent by a client whose queue was still busy when cycles arrived; not logged, since a
    // stalled client may send many.
    daemon_.handle(wire::core_audio::op::reportDrops, [this](const Request& request) {
        // A report for an unknown proc, or for one of another client, is ignored but still
        // answered with success.
        if (IoProc* proc = objects_.ioProc(
                wire::integerMember<ObjectId>(request.args, wire::core_audio::member::id));
            proc != nullptr && proc->client == request.client) {
            // The larger count wins, so a repeated or late report neither adds twice nor lowers
            // the figure: 5, 5, 3 and then 8 leaves 8.
            proc->droppedByClient = std::max(proc->droppedByClient,
                                             wire::integerMember<std::uint64_t>(
                                                 request.args, wire::core_audio::member::dropped));
        }
        request.reply(kAudioHardwareNoError);
    });
    registerActions();
    daemon_.world().observe([this](const nlohmann::json&) { worldChanged(); });
    daemon_.onClientReady([this](std::uint64_t client, pid_t pid, const std::string& role) {
        clientReady(client, pid, role);
    });
    daemon_.onClientGone([this](std::uint64_t client) { clientGone(client); });
    // Listeners are kept outside objects_ but take their ids from it, so an id without a detail
    // there is looked up among the listeners.
    daemon_.inspector().addDetailProvider([this](std::uint32_t id) {
        nlohmann::json detail = objects_.detail(id);
        return detail.is_null() ? listeners_.detail(id) : detail;
    });
    daemon_.inspector().addSection("audioServer", [this] { return report(); });
}

// Output devices live in their own table, so a check of objects_ alone would call them missing.
// addListener() and removeListener() need both.
bool CoreAudioService::exists(ObjectId id) const {
    return objects_.exists(id) || outputs_.find(id) != nullptr;
}

// Builds on the object that outputs_ returns, so a key added here would replace one of the same
// name there. Whether the machine is asleep is worked out at the moment of the call.
nlohmann::json CoreAudioService::report() const {
    nlohmann::json out = outputs_.report();
    out["restarts"] = restarts_;
    nlohmann::json sleeps = nlohmann::json::array();
    for (const auto& sleep : sleeps_) {
        sleeps.push_back({{"ms", sleep.ms}, {"newDefaultDevice", sleep.newDefaultDevice}});
    }
    out["sleeps"] = std::move(sleeps);
    out["sleepCount"] = daemon_.power().sleeps();
    out["asleep"] = daemon_.power().asleep(EventLoop::Clock::now());
    return out;
}

// An empty text from the inspector means that there is room. On true the request has already been
// failed with the reason, and the caller must create nothing.
bool CoreAudioService::refusedOverLimit(const Request& request, const char* kind, std::size_t limit,
                                        std::size_t daemonLimit) const {
    const std::string refusal =
        daemon_.inspector().refusalOfNewObject(request.client, kind, limit, daemonLimit);
    if (refusal.empty()) {
        return false;
    }
    request.fail(kAudioHardwareIllegalOperationError, refusal);
    return true;
}

// The first size is what the object is going to hold and the second what it holds now. Creation
// passes only the first, as no earlier text is replaced.
bool CoreAudioService::refusedOverText(const Request& request, std::size_t added,
                                       std::size_t replaced) const {
    const std::string refusal = objects_.refusalOfText(request.client, added, replaced);
    if (refusal.empty()) {
        return false;
    }
    request.fail(kAudioHardwareIllegalOperationError, refusal);
    return true;
}

// The user's permission is not asked for here; get() and set() gate the tap's description, and io_
// is given the permission for its own use.
void CoreAudioService::createTap(const Request& request) {
    if (failedByFault(request, "createProcessTap")) {
        return;
    }
    if (refusedOverLimit(request, tapKind, limits::maxObjectsOfAKindPerClient)) {
        return;
    }
    const OutputDevice& output = outputs_.defaultDevice();
    // The tap is built as a local and added last, so a refusal on the way leaves nothing to undo.
    Tap tap;
    tap.client = request.client;
    tap.describe(wire::core_audio::tapDescriptionFromJson(
        request.args.at(wire::core_audio::member::description)));
    if (refusedOverText(request, tap.textBytes())) {
        return;
    }
    // The format depends on the description, so this must follow describe(). The sample rate is
    // the one clients read from the default output at this moment.
    tap.format = tapFormat(output.readRate, tap.description, daemon_.world().audio().io);
    // Decided once, at creation: with the field setting on, a tap made while the default output is
    // switching is marked for good, and one made a moment later is not.
    tap.silentForLife =
        output.switching.has_value() && daemon_.world().audio().field.silentTapDuringSwitch;
    const ObjectId id = objects_.addTap(std::move(tap));
    request.reply(kAudioHardwareNoError, {{wire::core_audio::member::id, id}});
}

void CoreAudioService::destroyTap(const Request& request) {
    const auto id = wire::integerMember<ObjectId>(request.args, wire::core_audio::member::id);
    if (failedByFault(request, "destroyProcessTap")) {
        return;
    }
    // Owning the tap is required, not just seeing it. A client that asks to destroy somebody
    // else's tap is told that there is none.
    if (objects_.tap(id) == nullptr || !objects_.owns(request.client, id)) {
        request.fail(kAudioHardwareBadObjectError, "no such tap");
        return;
    }
    objects_.removeTap(id, CoreAudioObjects::End::destroyed);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::createAggregate(const Request& request) {
    if (failedByFault(request, "createAggregateDevice")) {
        return;
    }
    if (refusedOverLimit(request, aggregateKind, limits::maxObjectsOfAKindPerClient)) {
        return;
    }
    const auto& description = request.args.at(wire::core_audio::member::description);
    const auto uid = description.value(kAudioAggregateDeviceUIDKey, std::string());
    if (uid.empty()) {
        request.fail(kAudioHardwareIllegalOperationError, "an aggregate device needs a uid");
        return;
    }
    // The uid must be unique among the devices of all clients, private ones included, so a client
    // can be refused over a device that it cannot see.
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
    if (refusedOverText(request, device.textBytes())) {
        return;
    }
    // The flag may arrive as a boolean or as a number: true and 1 make the device private, 0 does
    // not, and a value of another type counts as not private. Without the key the default of the
    // struct stands.
    if (const auto found = description.find(kAudioAggregateDeviceIsPrivateKey);
        found != description.end()) {
        device.isPrivate = found->is_boolean() ? found->get<bool>()
                                               : found->is_number() && found->get<double>() != 0;
    }
    const double outputRate = outputs_.defaultDevice().readRate;
    // Two channels at the output's rate stand in until a tap supplies its own format; a device
    // created without taps keeps them.
    device.lastFormat = StreamFormat{outputRate, 2};
    if (description.contains(kAudioAggregateDeviceTapListKey)) {
        // The device holds a single tap, so each entry replaces the one before: for the uids A and
        // B it ends up with B and B's format. Both must still resolve, and a failure at either
        // creates no device.
        for (const auto& member : description.at(kAudioAggregateDeviceTapListKey)) {
            const auto tapUid = member.at(kAudioSubTapUIDKey).get<std::string>();
            const Tap* tap = objects_.tapWithUid(tapUid);
            // A tap hidden from this client is refused with the same status and wording as a uid
            // that nobody uses.
            if (tap == nullptr || !objects_.visibleTo(request.client, tap->id)) {
                request.fail(kAudioHardwareBadObjectError, "no tap has the uid " + tapUid);
                return;
            }
            device.tap = tap->id;
            device.lastFormat = tap->format;
        }
    }
    // The aggregate device runs at its clock device's rate, the default output's.
    device.nominalSampleRate = outputRate;
    const ObjectId id = objects_.addAggregate(std::move(device));
    request.reply(kAudioHardwareNoError, {{wire::core_audio::member::id, id}});
}

void CoreAudioService::destroyAggregate(const Request& request) {
    const auto id = wire::integerMember<ObjectId>(request.args, wire::core_audio::member::id);
    if (failedByFault(request, "destroyAggregateDevice")) {
        return;
    }
    if (objects_.aggregate(id) == nullptr || !objects_.owns(request.client, id)) {
        request.fail(kAudioHardwareBadDeviceError, "no such aggregate device");
        return;
    }
    objects_.removeAggregate(id, CoreAudioObjects::End::destroyed);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::createIoProc(const Request& request) {
    if (failedByFault(request, "createIOProc")) {
        return;
    }
    const auto device =
        wire::integerMember<ObjectId>(request.args, wire::core_audio::member::device);
    // Another client's private device is, to this one, no device at all.
    if (objects_.aggregate(device) == nullptr || !objects_.visibleTo(request.client, device)) {
        request.fail(kAudioHardwareBadDeviceError, "IO procs run on aggregate devices only");
        return;
    }
    if (refusedOverLimit(request, ioProcKind, limits::maxObjectsOfAKindPerClient)) {
        return;
    }
    IoProc proc;
    proc.client = request.client;
    proc.device = device;
    // The target is stored as the client sent it and is not interpreted here.
    proc.target =
        wire::integerMember<std::uint64_t>(request.args, wire::core_audio::member::target);
    const ObjectId id = objects_.addIoProc(std::move(proc));
    request.reply(kAudioHardwareNoError, {{wire::core_audio::member::id, id}});
}

void CoreAudioService::destroyIoProc(const Request& request) {
    const auto id = wire::integerMember<ObjectId>(request.args, wire::core_audio::member::id);
    if (failedByFault(request, "destroyIOProc")) {
        return;
    }
    const IoProc* proc = objects_.ioProc(id);
    // The proc must belong to the client and also sit on the device named in the request; a
    // correct id paired with another device is refused.
    if (proc == nullptr || proc->client != request.client ||
        proc->device !=
            wire::integerMember<ObjectId>(request.args, wire::core_audio::member::device)) {
        request.fail(kAudioHardwareBadObjectError, "no such IO proc on that device");
        return;
    }
    objects_.removeIoProc(id, CoreAudioObjects::End::destroyed);
    request.reply(kAudioHardwareNoError);
}

// Serves both start and stop. The checks on the device and the proc come before any change, and a
// start refused over load leaves the proc as it was.
void CoreAudioService::setRunning(const Request& request, bool running) {
    if (failedByFault(request, running ? "deviceStart" : "deviceStop")) {
        return;
    }
    const auto deviceId =
        wire::integerMember<ObjectId>(request.args, wire::core_audio::member::device);
    const auto procId = wire::integerMember<ObjectId>(request.args, wire::core_audio::member::id);
    const AggregateDevice* device = objects_.aggregate(deviceId);
    // A device that died cannot start; stopping it is still fine.
    if (device == nullptr || !objects_.visibleTo(request.client, deviceId) ||
        (running && !device->alive)) {
        request.fail(kAudioHardwareBadDeviceError,
                     running ? "the device is gone" : "no such device");
        return;
    }
    // A request with id 0 names no proc. It is answered with success once the device has passed
    // its checks, and no proc is started or stopped.
    if (procId != 0) {
        IoProc* proc = objects_.ioProc(procId);
        if (proc == nullptr || proc->device != deviceId || proc->client != request.client) {
            request.fail(kAudioHardwareBadObjectError, "no such IO proc on that device");
            return;
        }
        // Load is taken only on the step from stopped to running, so starting a running proc again
        // does not charge the client twice.
        if (running && !proc->running) {
            // The work is measured while this proc still counts as stopped. Were the flag set
            // first, ioWork() would find the proc itself running on the device and charge the
            // cheaper copy rate for the first one.
            const std::uint64_t work = ioWork(*device);
            const std::string refusal = daemon_.audioLoad().refusal(request.client, work);
            if (!refusal.empty()) {
                request.fail(kAudioHardwareIllegalOperationError, refusal);
                return;
            }
            proc->load = daemon_.audioLoad().take(request.client, work);
        } else if (!running) {
            proc->load.release();
        }
        // The flag is stored before io_ is told, so an update that looks at the device's procs
        // finds their new state.
        proc->running = running;
        io_.update(deviceId);
    }
    request.reply(kAudioHardwareNoError);
}

// Reckons what starting one more IO proc on the device would cost. If the device's tap cannot be
// found, the channel count comes from the last format noted for the device.
std::uint64_t CoreAudioService::ioWork(const AggregateDevice& device) const {
    const Tap* tap = objects_.tap(device.tap);
    const std::uint32_t channels =
        tap != nullptr ? tap->format.channels : device.lastFormat.channels;
    const AudioWorld& world = daemon_.world().audio();
    const double rate = outputs_.defaultDevice().ioRate;
    // The device mixes each cycle once, for all its running IO procs.
    for (const auto& [id, proc] : objects_.ioProcs()) {
        // The first proc started on a device pays for mixing every sounding process. A second one,
        // started while the first runs, pays only for copying the finished cycle, so the number of
        // sounding processes does not enter its cost.
        if (proc.device == device.id && proc.running) {
            return AudioLoad::copyWorkOf(rate, world.io.framesPerCycle, channels);
        }
    }
    return AudioLoad::workOf(rate, world.io.framesPerCycle, channels, world.soundingProcesses());
}

void CoreAudioService::addListener(const Request& request) {
    const auto address = wire::core_audio::addressFromJson(request.args);
    CoreAudioListeners::Registration registration;
    registration.client = request.client;
    registration.object = address.object;
    registration.selector = address.selector;
    registration.scope = address.scope;
    registration.element = address.element;
    registration.target =
        wire::integerMember<std::uint64_t>(request.args, wire::core_audio::member::target);
    if (failedByFault(request, "addListener:" + platform::fourCharCodeText(registration.selector),
                      "addListener fault")) {
        return;
    }
    // Both tests are needed: exists() covers output devices as well as the server's own objects,
    // and visibleTo() keeps a client from listening on something hidden from it.
    if (!exists(registration.object) || !objects_.visibleTo(request.client, registration.object)) {
        request.fail(kAudioHardwareBadObjectError, "no such object");
        return;
    }
    // Listeners are limited per client and also across the whole daemon, unlike taps, aggregate
    // devices and IO procs, for which the callers here pass a limit per client only.
    if (refusedOverLimit(request, listenerKind, limits::maxListenersPerClient,
                         limits::maxListenersTotal)) {
        return;
    }
    // The id is allocated after the last check, so a refused request uses none up. It is also what
    // the client passes to removeListener().
    registration.id = objects_.allocateId();
    listeners_.add(registration);
    request.reply(kAudioHardwareNoError, {{wire::core_audio::member::id, registration.id}});
}

void CoreAudioService::removeListener(const Request& request) {
    const auto id = wire::integerMember<std::uint32_t>(request.args, wire::core_audio::member::id);
    // The client is part of the lookup, so a listener id that belongs to another client fails like
    // an unknown one.
    if (!listeners_.remove(request.client, id)) {
        // A listener on an object that has gone (the server restarted) went with it.
        if (!exists(wire::core_audio::addressFromJson(request.args).object)) {
            request.fail(kAudioHardwareBadObjectError, "no such object");
            return;
        }
        request.fail(kAudioHardwareIllegalOperationError, "no such listener");
        return;
    }
    request.reply(kAudioHardwareNoError);
}

// Derives the tap's format again and notifies listeners only if it differs. Called after a new
// description, and for every tap whenever the default output or the world changes.
void CoreAudioService::refreshTapFormat(Tap& tap) {
    const AudioWorld& world = daemon_.world().audio();
    // With the field setting on, the tap takes the default output's rate; otherwise it keeps its
    // own. For a tap made at 48000 when the output moves to 44100, the rate passed on is 44100 in
    // the first case and 48000 in the second.
    const double rate = world.field.tapFormatFollowsDevice ? outputs_.defaultDevice().readRate
                                                           : tap.format.sampleRate;
    const StreamFormat format = tapFormat(rate, tap.description, world.io);
    if (format == tap.format) {
        return;
    }
    tap.format = format;
    listeners_.fire(tap.id, kAudioTapPropertyFormat);
}

void CoreAudioService::followDefaultDevice() {
    // Every tap is refreshed even if the default output is the same, because the format also
    // depends on the world's IO and field settings, which may have changed alone.
    for (auto& [id, tap] : objects_.taps()) {
        refreshTapFormat(tap);
    }
    const OutputDevice& output = outputs_.defaultDevice();
    // Aggregate devices are reset only when the default output or its rate has changed, so that a
    // rate written by a client survives other changes. With the output at 48000 and a device set
    // to 44100, a new process leaves 44100 in place, while moving the output to 96000 makes the
    // device 96000.
    if (output.id != followedDevice_ || output.readRate != followedRate_) {
        followedDevice_ = output.id;
        followedRate_ = output.readRate;
        for (auto& [id, device] : objects_.aggregates()) {
            if (device.nominalSampleRate != output.readRate) {
                device.nominalSampleRate = output.readRate;
                listeners_.fire(id, kAudioDevicePropertyNominalSampleRate);
            }
        }
    }
    // Runs even when no rate has changed, and after the formats and rates above have been settled.
    io_.retimeAll();
}

// Brings in the processes alone, for a tool that has connected or gone. The list's listeners are
// told first, then those of single properties that changed; the table is already up to date when
// either reads it.
void CoreAudioService::syncProcesses() {
    std::vector<std::pair<ObjectId, std::uint32_t>> changed;
    if (objects_.syncProcesses(daemon_.world().audio(), changed)) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    }
    for (const auto& [object, selector] : changed) {
        listeners_.fire(object, selector);
    }
}

void CoreAudioService::worldChanged() {
    const AudioWorld& world = daemon_.world().audio();
    std::vector<std::pair<ObjectId, std::uint32_t>> changed;
    // Process changes are collected here but announced only after the outputs, taps and aggregate
    // devices have been updated, so a listener that reads back finds all of them in their new
    // state.
    const bool listChanged = objects_.syncProcesses(world, changed);
    // The result reports a new default output. followDefaultDevice() runs either way, since a
    // changed rate or IO setting matters even when the default device stays the same.
    if (outputs_.sync(world)) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    }
    followDefaultDevice();
    if (listChanged) {
        listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    }
    for (const auto& [object, selector] : changed) {
        listeners_.fire(object, selector);
    }
    // Last, because settling the prompt can run reads and writes that were waiting, and these
    // should work on the tables as the new world has them.
    permission_.worldChanged();
}

void CoreAudioService::clientReady(std::uint64_t client, pid_t pid, const std::string& role) {
    // The tools are processes of the simulated Mac; control clients (tests, the ctl tool) are
    // not.
    if (role != wire::roleTool) {
        return;
    }
    // Remembered because clientGone() is given only the client's number, not its process id.
    toolClients_[client] = pid;
    // The id must be added before the synchronisation, which then picks the tool up as a process
    // and tells the listeners of the process list.
    objects_.addClientPid(pid);
    syncProcesses();
}

// Undoes what the client left behind, whatever its role. Its listeners go first, so nothing fired
// from here on is addressed to it, and its requests waiting at the prompt are dropped.
void CoreAudioService::clientGone(std::uint64_t client) {
    listeners_.reclaimClient(client);
    objects_.reclaimClient(client);
    permission_.clientGone(client);
    auto tool = toolClients_.find(client);
    // Control clients were never entered in this map, so their leaving does not touch the process
    // list. For a tool, the process id is withdrawn before the synchronisation, so the remaining
    // clients hear that the process has gone.
    if (tool != toolClients_.end()) {
        objects_.removeClientPid(tool->second);
        toolClients_.erase(tool);
        syncProcesses();
    }
}

}  // namespace sim::core_audio

namespace sim {

// Each call makes a separate service with object tables of its own, so a daemon needs exactly one
// call.
void registerCoreAudioService(Daemon& daemon) {
    // The daemon's handlers and observers point into the service, so the daemon keeps it.
    auto service = std::make_shared<core_audio::CoreAudioService>(daemon);
    service->attach();
    daemon.keepAlive(std::move(service));
}

}  // namespace sim

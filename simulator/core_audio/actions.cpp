// Scripted changes of the simulated Mac's audio, run through "tovrin-sim ctl do ACTION [JSON]":
// what a user or the system would do while a tool runs. Changes of the world go through a
// merge, so they are validated like any other change and fire the same listeners.
#include "core_audio/service.h"
#include "wire/control_protocol.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"
#include "world/world_ranges.h"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace sim::core_audio {
namespace {

using nlohmann::json;

void mergeOrFail(Daemon& daemon, const Request& request, const json& patch) {
    std::string error;
    if (!daemon.world().merge(patch, error)) {
        request.fail(wire::statusRejected, error);
        return;
    }
    request.reply(kAudioHardwareNoError);
}

// The world's list under `key` with the entry of `pid` changed by `change` (which returns
// false to drop the entry); fails the request when no entry has that pid.
template <typename Change>
void changeEntry(Daemon& daemon, const Request& request, const char* key, Change change) {
    const auto pid = wire::integerMember<std::int32_t>(request.args, "pid");
    json list = daemon.world().document().at(key);
    json kept = json::array();
    bool found = false;
    for (auto& entry : list) {
        if (entry.value("pid", std::int64_t{0}) == pid) {
            found = true;
            if (!change(entry)) {
                continue;
            }
        }
        kept.push_back(entry);
    }
    if (!found) {
        request.fail(wire::statusRejected,
                     std::string("no entry of ") + key + " has pid " + std::to_string(pid));
        return;
    }
    mergeOrFail(daemon, request, {{key, kept}});
}

void appendEntry(Daemon& daemon, const Request& request, const char* key) {
    json list = daemon.world().document().at(key);
    list.push_back(request.args);
    mergeOrFail(daemon, request, {{key, list}});
}

// The device that the arguments of `action` name, or none when they leave it out. An id past 32
// bits is refused rather than read as the device it would wrap to: 2^32 + 5 is not device 5.
// The daemon answers the exception to the client.
std::optional<ObjectId> namedDevice(const Request& request, const char* action) {
    if (!request.args.contains("device")) {
        return std::nullopt;
    }
    const auto device = wire::writtenIntegerIn<ObjectId>(request.args["device"]);
    if (!device) {
        throw std::invalid_argument(std::string(action) + ": device must be an object id");
    }
    return device;
}

}  // namespace

void CoreAudioService::registerActions() {
    auto action = [this](const std::string& name, std::function<void(const Request&)> run) {
        daemon_.handle(wire::control::actionPrefix + name, std::move(run));
    };
    action("add-process", [this](const Request& r) { appendEntry(daemon_, r, "processes"); });
    action("remove-process", [this](const Request& r) {
        changeEntry(daemon_, r, "processes", [](json&) { return false; });
    });
    // Changes some keys of one process, e.g. {"pid": 4242, "runningInput": true}.
    action("set-process", [this](const Request& r) {
        changeEntry(daemon_, r, "processes", [&](json& entry) {
            entry.merge_patch(r.args);
            return true;
        });
    });
    action("add-application",
           [this](const Request& r) { appendEntry(daemon_, r, "applications"); });
    action("remove-application", [this](const Request& r) {
        changeEntry(daemon_, r, "applications", [](json&) { return false; });
    });
    action("set-default-output", [this](const Request& r) { setDefaultOutput(r); });
    // {"sampleRate": HZ, "uid"?: TEXT}: the default output's rate, or that device's.
    action("set-sample-rate", [this](const Request& r) {
        const json& document = daemon_.world().document();
        const std::string uid = r.args.value("uid", defaultOutputUid(document));
        const auto patch = sampleRatePatch(document, uid, r.args.at("sampleRate"));
        if (!patch) {
            r.fail(wire::statusRejected, "no output device has the uid " + uid);
            return;
        }
        mergeOrFail(daemon_, r, *patch);
    });
    action("add-output-device",
           [this](const Request& r) { appendEntry(daemon_, r, "outputDevices"); });
    action("remove-output-device", [this](const Request& r) {
        const auto uid = r.args.at("uid").get<std::string>();
        const json& document = daemon_.world().document();
        const auto patch = removeDevicePatch(document, uid);
        if (!patch) {
            r.fail(wire::statusRejected, outputs_.findUid(uid) == nullptr
                                             ? "no output device has the uid " + uid
                                             : "the Mac's last output device cannot go");
            return;
        }
        mergeOrFail(daemon_, r, *patch);
    });
    action("switch-bluetooth-profile", [this](const Request& r) { switchProfile(r); });
    action("restart-audio-server", [this](const Request& r) { restartServer(r); });
    action("sleep", [this](const Request& r) { sleep(r); });
    action("clear-host-time-valid", [this](const Request& r) {
        mergeOrFail(daemon_, r, {{"io", {{"hostTimeValid", false}}}});
    });
    action("kill-aggregate", [this](const Request& r) { killAggregates(r); });
    action("stall-io", [this](const Request& r) {
        io_.stall(namedDevice(r, "stall-io"));
        r.reply(kAudioHardwareNoError);
    });
    action("resume-io", [this](const Request& r) {
        io_.resume(namedDevice(r, "resume-io"));
        r.reply(kAudioHardwareNoError);
    });
    // {"cycles": N, "device": id (every aggregate device that exists, when left out)}.
    action("drop-io", [this](const Request& r) { dropIo(r); });
}

// A new default output device: a listed one named by its uid, or a device of its own with a new
// uid (given or made up), optionally a name and rate (the old default's when left out).
void CoreAudioService::setDefaultOutput(const Request& request) {
    static int changes = 0;
    const json& document = daemon_.world().document();
    if (request.args.contains("uid") && request.args["uid"].is_string()) {
        if (const auto patch =
                defaultDevicePatch(document, request.args["uid"].get<std::string>())) {
            mergeOrFail(daemon_, request, *patch);
            return;
        }
    }
    json output = {
        {"uid", request.args.value("uid", "SimulatedOutput-" + std::to_string(++changes))}};
    if (request.args.contains("name")) {
        output["name"] = request.args["name"];
    }
    // Merged into an object-form default, a device keeps the old one's rate when none is given;
    // a listed default is replaced whole, so the rate is carried over here.
    if (request.args.contains("sampleRate")) {
        output["sampleRate"] = request.args["sampleRate"];
    } else if (document.at("defaultOutput").is_string()) {
        output["sampleRate"] = outputs_.defaultDevice().spec.sampleRate;
    }
    mergeOrFail(daemon_, request, {{"defaultOutput", output}});
}

// {"profile": "call" | "music", "uid"?: TEXT}: a Bluetooth device (the default output when left
// out) switches profile as it does when a microphone opens or closes.
void CoreAudioService::switchProfile(const Request& request) {
    const json& args = request.args;
    const char* usage =
        "switch-bluetooth-profile takes {\"profile\": \"call\"|\"music\", \"uid\"?: TEXT}";
    if (!args.is_object() || !args.contains("profile") ||
        (args["profile"] != "call" && args["profile"] != "music") ||
        (args.contains("uid") && !args["uid"].is_string())) {
        request.fail(wire::statusBadArguments, usage);
        return;
    }
    const std::string uid = args.value("uid", outputs_.defaultDevice().spec.uid);
    const Profile profile = args["profile"] == "call" ? Profile::call : Profile::music;
    if (!outputs_.switchProfile(uid, profile, daemon_.world().audio().field.profileSwitchMs)) {
        request.fail(wire::statusRejected, outputs_.findUid(uid) == nullptr
                                               ? "no output device has the uid " + uid
                                               : uid + " is not a Bluetooth device");
        return;
    }
    const OutputDevice& device = *outputs_.findUid(uid);
    request.reply(kAudioHardwareNoError, {{"device", device.id}, {"ioSampleRate", device.ioRate}});
}

void CoreAudioService::restartServer(const Request& request) {
    objects_.restart(daemon_.world().audio());
    listeners_.loseUnless([this](ObjectId object) { return exists(object); });
    ++restarts_;
    listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted);
    request.reply(kAudioHardwareNoError, {{"restarts", restarts_}});
}

// {"ms": N, "newDefaultDevice"?: BOOL}: the Mac sleeps for N ms; optionally its default output
// device comes back as a new object on wake.
void CoreAudioService::sleep(const Request& request) {
    const json& args = request.args;
    constexpr WorldRange<std::int64_t> sleepMsRange{1, dayMs};
    const auto sleepMs =
        args.is_object() && args.contains("ms") ? valueIn(args["ms"], sleepMsRange) : std::nullopt;
    if (!sleepMs || (args.contains("newDefaultDevice") && !args["newDefaultDevice"].is_boolean())) {
        request.fail(wire::statusBadArguments, "sleep takes {\"ms\": " + rangeText(sleepMsRange) +
                                                   ", \"newDefaultDevice\"?: true|false}");
        return;
    }
    const std::int64_t ms = *sleepMs;
    const bool renew = args.value("newDefaultDevice", false);
    if (!daemon_.power().sleep(std::chrono::milliseconds(ms))) {
        request.fail(wire::statusRejected, "the Mac sleeps already");
        return;
    }
    sleeps_.push_back({ms, renew});
    constexpr std::size_t reportedSleeps = 16;
    if (sleeps_.size() > reportedSleeps) {
        sleeps_.pop_front();
    }
    if (renew) {
        daemon_.loop().after(std::chrono::milliseconds(ms), [this] {
            outputs_.renew(outputs_.defaultDevice().spec.uid);
            listeners_.fire(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
            followDefaultDevice();
        });
    }
    request.reply(kAudioHardwareNoError);
}

// IO cycles lost at the source, as a device that overloads loses them: the client sees the
// hole in the time stamps, and the inspection counts them.
void CoreAudioService::dropIo(const Request& request) {
    const json& args = request.args;
    const char* usage = "drop-io takes {\"cycles\": N, \"device\": id}";
    if (!args.is_object() || !args.contains("cycles")) {
        request.fail(wire::statusBadArguments, usage);
        return;
    }
    const auto cycles = wire::writtenIntegerIn<std::uint64_t>(
        args["cycles"], 1, std::numeric_limits<std::int32_t>::max());
    if (!cycles) {
        request.fail(wire::statusBadArguments, "drop-io: cycles must be a positive 32-bit number");
        return;
    }
    const auto named = namedDevice(request, "drop-io");
    if (named && objects_.aggregate(*named) == nullptr) {
        request.fail(wire::statusRejected, "no aggregate device " + std::to_string(*named));
        return;
    }
    const auto devices = io_.dropCycles(named, *cycles);
    request.reply(kAudioHardwareNoError, {{"devices", devices}});
}

// The device goes away under its client, as when the system tears an aggregate down: it
// reports not alive, its listeners hear of it, and its IO ends. The object itself stays until
// its client destroys it.
void CoreAudioService::killAggregates(const Request& request) {
    const auto named = namedDevice(request, "kill-aggregate");
    if (named && objects_.aggregate(*named) == nullptr) {
        request.fail(wire::statusRejected, "no aggregate device " + std::to_string(*named));
        return;
    }
    json killed = json::array();
    for (auto& [id, device] : objects_.aggregates()) {
        if ((named && id != *named) || !device.alive) {
            continue;
        }
        device.alive = false;
        killed.push_back(id);
        io_.update(id);
        listeners_.fire(id, kAudioDevicePropertyDeviceIsAlive);
    }
    request.reply(kAudioHardwareNoError, {{"killed", killed}});
}

}  // namespace sim::core_audio

// Property reads and writes of the simulated audio server. The reply carries the whole value;
// the platform layer fits it to the caller's buffer, as Core Audio's client library does.
#include "core_audio_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::ca {
namespace {

// Copies the value's memory as it lies, in the host's byte order, so T must be trivially copyable.
// A 32-bit 1 on a little-endian host becomes the bytes 1, 0, 0, 0.
template <typename T>
std::string bytesOf(const T& value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

std::uint32_t CoreAudioService::PropertyValue::size() const {
    // Objects travel as one reference: the size of a pointer.
    return kind == Kind::bytes ? static_cast<std::uint32_t>(bytes.size()) : 8u;
}

// Looks up a scripted failure before any real read; getSize() and get() both ask here first, so
// they fail alike. A tap's format can fail under two names: "read:tfmt" is tried first, then
// "readTapFormat", which does not touch the same selector on other objects.
std::optional<std::int32_t> CoreAudioService::readFault(ObjectId object,
                                                        std::uint32_t selector) const {
    if (auto status = fault("read:" + codeText(selector))) {
        return status;
    }
    if (selector == selectorTapFormat && objects_.taps().count(object) != 0) {
        return fault("readTapFormat");
    }
    return std::nullopt;
}

// Tries the kinds of object in turn and puts a failure in the value's status instead of replying,
// so that getSize(), get() and set() can share it. A known object without the selector gives
// statusUnknownProperty; an id that matches no object falls through to statusBadObject.
CoreAudioService::PropertyValue CoreAudioService::read(ObjectId object, std::uint32_t selector) {
    PropertyValue value;
    auto bytes = [&](auto number) {
        value.bytes = bytesOf(number);
        return value;
    };
    auto text = [&](std::optional<std::string> content) {
        value.kind = PropertyValue::Kind::text;
        value.text = std::move(content);
        return value;
    };
    auto fail = [&](std::int32_t status) {
        value.status = status;
        return value;
    };
    const AudioWorld& world = daemon_.world().audio();

    if (object == systemObject) {
        if (selector == selectorProcessObjectList) {
            std::vector<ObjectId> ids;
            for (const auto& process : objects_.processes()) {
                ids.push_back(process.id);
            }
            // The ids go out packed with no count before them: three processes give 12 bytes, and
            // none gives an empty value, which is still a success.
            value.bytes.assign(reinterpret_cast<const char*>(ids.data()),
                               ids.size() * sizeof(ObjectId));
            return value;
        }
        if (selector == selectorDefaultOutputDevice) {
            return bytes(objects_.outputDevice());
        }
        return fail(statusUnknownProperty);
    }
    if (const ProcessObject* process = objects_.process(object)) {
        const auto& unreadable = process->spec.unreadable;
        // Checked before the switch, so a selector listed as unreadable gives statusUnspecified
        // even where the process would otherwise answer statusUnknownProperty.
        if (std::find(unreadable.begin(), unreadable.end(), selector) != unreadable.end()) {
            return fail(statusUnspecified);
        }
        switch (selector) {
            case selectorPid:
                return bytes(static_cast<std::int32_t>(process->pid));
            case selectorBundleId:
                // A process without a bundle identifier answers with no string at all.
                return text(process->spec.bundleId);
            case selectorIsRunningInput:
                return bytes(static_cast<std::uint32_t>(process->spec.runningInput ? 1 : 0));
            case selectorIsRunningOutput:
                return bytes(static_cast<std::uint32_t>(process->spec.runningOutput ? 1 : 0));
            default:
                return fail(statusUnknownProperty);
        }
    }
    if (object == objects_.outputDevice()) {
        switch (selector) {
            case selectorDeviceIsAlive:
                return bytes(std::uint32_t{1});
            case selectorNominalSampleRate:
                // Read from the world on each call, so a change of the default output's rate shows
                // at the next read with nothing to refresh here.
                return bytes(world.defaultOutput.sampleRate);
            case selectorDeviceUid:
                return text(world.defaultOutput.uid);
            case selectorName:
                return text(world.defaultOutput.name);
            default:
                return fail(statusUnknownProperty);
        }
    }
    if (Tap* tap = objects_.tap(object)) {
        switch (selector) {
            case selectorTapFormat:
                value.bytes = tap->format.basicDescriptionBytes();
                return value;
            case selectorTapDescription:
                value.kind = PropertyValue::Kind::description;
                value.description = tap->description.toJson();
                return value;
            case selectorTapUid:
                return text(tap->description.uuid);
            default:
                return fail(statusUnknownProperty);
        }
    }
    if (AggregateDevice* device = objects_.aggregate(object)) {
        switch (selector) {
            case selectorDeviceIsAlive:
                // The world's aggregateNeverAlive overrides the device's own flag: the read still
                // succeeds, but answers 0.
                return bytes(static_cast<std::uint32_t>(
                    device->alive && !world.aggregateNeverAlive ? 1 : 0));
            case selectorNominalSampleRate:
                return bytes(device->nominalSampleRate);
            case selectorDeviceUid:
                return text(device->uid);
            case selectorName:
                return text(device->name);
            default:
                return fail(statusUnknownProperty);
        }
    }
    return fail(statusBadObject);
}

void CoreAudioService::getSize(const Request& request) {
    const auto object = request.args.at("object").get<ObjectId>();
    const auto selector = request.args.at("selector").get<std::uint32_t>();
    // Only a size is answered here, so a tap's description does not pass the permission gate that
    // get() puts before its content.
    if (auto status = readFault(object, selector)) {
        request.fail(*status, "read fault");
        return;
    }
    const PropertyValue value = read(object, selector);
    if (value.status != statusOk) {
        request.fail(value.status, "cannot read " + codeText(selector));
        return;
    }
    request.reply(statusOk, {{"size", value.size()}});
}

void CoreAudioService::get(const Request& request) {
    const auto object = request.args.at("object").get<ObjectId>();
    const auto selector = request.args.at("selector").get<std::uint32_t>();
    if (auto status = readFault(object, selector)) {
        request.fail(*status, "read fault");
        return;
    }
    // Holds the object and selector by value and reads only when it runs, because the gate may
    // call it after this method has returned. A tap destroyed in the meantime then gives
    // statusBadObject instead of a stale description.
    auto answer = [this, object, selector](const Request& gated) {
        PropertyValue value = read(object, selector);
        if (value.status != statusOk) {
            gated.fail(value.status, "cannot read " + codeText(selector));
            return;
        }
        switch (value.kind) {
            case PropertyValue::Kind::bytes:
                gated.reply(statusOk, {{"kind", "bytes"}}, std::move(value.bytes));
                return;
            case PropertyValue::Kind::text:
                // A missing string travels as JSON null, which keeps it distinct from an empty
                // one.
                gated.reply(statusOk, {{"kind", "text"},
                                       {"text", value.text ? nlohmann::json(*value.text)
                                                           : nlohmann::json(nullptr)}});
                return;
            case PropertyValue::Kind::description:
                gated.reply(statusOk,
                            {{"kind", "description"}, {"description", value.description}});
                return;
        }
    };
    if (selector == selectorTapDescription && objects_.tap(object) != nullptr) {
        // The scripted failure comes before the gate, so it is answered without waiting for the
        // user's permission.
        if (failedByFault(request, "readTapDescription")) {
            return;
        }
        permission_.gate(request, answer);
        return;
    }
    answer(request);
}

void CoreAudioService::set(const Request& request) {
    const auto object = request.args.at("object").get<ObjectId>();
    const auto selector = request.args.at("selector").get<std::uint32_t>();
    // failedByFault() has already answered when it returns true, so the handler must only return.
    // The name is built from the selector: a write of 'nsrt' fails under "write:nsrt".
    if (failedByFault(request, "write:" + codeText(selector), "write fault")) {
        return;
    }
    if (selector == selectorTapDescription && objects_.tap(object) != nullptr) {
        if (failedByFault(request, "writeTapDescription")) {
            return;
        }
        permission_.gate(
            request, [this, object](const Request& gated) { setTapDescription(gated, object); });
        return;
    }
    if (selector == selectorNominalSampleRate) {
        setNominalSampleRate(request, object);
        return;
    }
    // Nothing else can be written, and the read only picks the status: statusBadObject for an
    // unknown object, statusUnknownProperty for a property it lacks, and statusIllegalOperation
    // for one that can be read.
    const PropertyValue current = read(object, selector);
    request.fail(current.status != statusOk ? current.status : statusIllegalOperation,
                 "the property cannot be written");
}

void CoreAudioService::setTapDescription(const Request& request, ObjectId id) {
    Tap* tap = objects_.tap(id);  // looked up again: the prompt may have outlived the tap
    if (tap == nullptr) {
        request.fail(statusBadObject, "no such tap");
        return;
    }
    // The caller's size must be that of one pointer, the same 8 that PropertyValue::size() reports
    // for a description.
    if (request.args.at("size").get<std::uint32_t>() != 8) {
        request.fail(statusBadPropertySize, "a description is passed as one reference");
        return;
    }
    tap->description = TapDescription::fromJson(request.args.at("description"));
    // read() serves the stored format, not one worked out from the description, so it is refreshed
    // before the client hears that the write is done.
    refreshTapFormat(*tap);
    request.reply(statusOk);
}

void CoreAudioService::setNominalSampleRate(const Request& request, ObjectId object) {
    // Both the bytes received and the size the caller stated must be 8; the copy below relies on
    // the first.
    if (request.body.size() != sizeof(double) ||
        request.args.at("size").get<std::uint32_t>() != sizeof(double)) {
        request.fail(statusBadPropertySize, "a nominal rate is a 64-bit float");
        return;
    }
    double rate = 0;
    std::memcpy(&rate, request.body.data(), sizeof rate);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // limits themselves, 8000 and 384000, are accepted.
    if (!(rate >= 8000.0 && rate <= 384000.0)) {
        request.fail(statusIllegalOperation, "unsupported rate");
        return;
    }
    if (object == objects_.outputDevice()) {
        // The output device's rate is the world's; the change reaches taps and listeners
        // through the world's observers.
        std::string error;
        daemon_.world().merge({{"defaultOutput", {{"sampleRate", rate}}}}, error);
        request.reply(statusOk);
        return;
    }
    AggregateDevice* device = objects_.aggregate(object);
    if (device == nullptr) {
        // A process or a tap exists but has no rate to set, so it gives statusUnknownProperty; an
        // id that names nothing gives statusBadObject.
        request.fail(objects_.exists(object) ? statusUnknownProperty : statusBadObject,
                     "no nominal rate");
        return;
    }
    // Comes after the lookup, so this fault applies only to aggregate devices and does not hide a
    // bad object. The broader "write:nsrt" was already tried in set().
    if (failedByFault(request, "setNominalSampleRate")) {
        return;
    }
    // Setting the rate it already has succeeds without an event. On a real change the rate is
    // stored before the listeners are told, so one that reads it back gets the new value, and a
    // caller that also listens is sent the event ahead of its reply.
    if (device->nominalSampleRate != rate) {
        device->nominalSampleRate = rate;
        listeners_.fire(object, selectorNominalSampleRate);
    }
    request.reply(statusOk);
}

}  // namespace sim::ca

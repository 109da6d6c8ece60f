// Property reads and writes of the simulated audio server. The reply carries the whole value;
// the platform layer fits it to the caller's buffer, as Core Audio's client library does.
#include "core_audio/service.h"
#include "wire/json_fields.h"
#include "world/world_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::core_audio {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The built-in kind leaves the switch and shares the return below it, which also
// keeps a value outside the enumeration from running off the end.
std::uint32_t transportTypeOf(OutputDeviceSpec::Kind kind) {
    switch (kind) {
        case OutputDeviceSpec::Kind::usb:
            return kAudioDeviceTransportTypeUSB;
        case OutputDeviceSpec::Kind::bluetooth:
            return kAudioDeviceTransportTypeBluetooth;
        case OutputDeviceSpec::Kind::hdmi:
            return kAudioDeviceTransportTypeHDMI;
        case OutputDeviceSpec::Kind::builtIn:
            break;
    }
    return kAudioDeviceTransportTypeBuiltIn;
}

// Copies the value's memory as it stands, in the host's byte order, so T must be trivially
// copyable. The argument's type alone sets the length: a std::uint32_t gives 4 bytes and a double
// 8, which is why read() casts its flags to std::uint32_t instead of passing a bool.
template <typename T>
std::string bytesOf(const T& value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

// Text and descriptions are handed to the caller as one object reference, so their size is that of
// a reference however long the content is, and also when a text is absent. Only plain bytes are
// counted.
std::uint32_t CoreAudioService::PropertyValue::size() const {
    return kind == Kind::bytes ? static_cast<std::uint32_t>(bytes.size()) : kObjectReferenceSize;
}

// Finds the scripted failure for a read, if there is one. The fault named after the selector comes
// first and wins over the one for tap formats.
std::optional<std::int32_t> CoreAudioService::readFault(ObjectId object,
                                                        std::uint32_t selector) const {
    if (auto status = fault("read:" + platform::fourCharCodeText(selector))) {
        return status;
    }
    // The selector alone does not prove that the object is a tap, so the id must be in the tap
    // table as well before this fault applies.
    if (selector == kAudioTapPropertyFormat && objects_.taps().count(object) != 0) {
        return fault("readTapFormat");
    }
    return std::nullopt;
}

// Tries the id against the system object, then processes, outputs, taps and aggregate devices. An
// id found in none of them is a bad object, while a known object without the selector is an
// unknown property, and set() passes that difference on. Neither visibility nor scripted read
// faults are checked here, so callers serving a client must do that first.
CoreAudioService::PropertyValue CoreAudioService::read(ObjectId object, std::uint32_t selector) {
    PropertyValue value;
    // The three helpers fill the one value above by reference and return a copy of it, so a case
    // can end in a single return. The width of the reply follows the type of the argument.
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

    if (object == kAudioObjectSystemObject) {
        if (selector == kAudioHardwarePropertyProcessObjectList) {
            // The list is the ids laid end to end without a count, so the reader derives the
            // number of entries from the size. With no processes the bytes are empty.
            std::vector<ObjectId> ids;
            for (const auto& process : objects_.processes()) {
                ids.push_back(process.id);
            }
            value.bytes.assign(reinterpret_cast<const char*>(ids.data()),
                               ids.size() * sizeof(ObjectId));
            return value;
        }
        if (selector == kAudioHardwarePropertyDefaultOutputDevice) {
            return bytes(outputs_.defaultId());
        }
        if (selector == kAudioHardwarePropertyDevices) {
            std::vector<ObjectId> ids;
            for (const auto& device : outputs_.all()) {
                ids.push_back(device.id);
            }
            value.bytes.assign(reinterpret_cast<const char*>(ids.data()),
                               ids.size() * sizeof(ObjectId));
            return value;
        }
        return fail(kAudioHardwareUnknownPropertyError);
    }
    if (const ProcessObject* process = objects_.process(object)) {
        // A selector listed as unreadable fails before the switch, even one the process otherwise
        // supports, and with the unspecified error instead of the unknown-property one.
        const auto& unreadable = process->spec.unreadable;
        if (std::find(unreadable.begin(), unreadable.end(), selector) != unreadable.end()) {
            return fail(kAudioHardwareUnspecifiedError);
        }
        switch (selector) {
            case kAudioProcessPropertyPID:
                return bytes(static_cast<std::int32_t>(process->pid));
            case kAudioProcessPropertyBundleID:
                // A process without a bundle identifier answers with no string at all.
                return text(process->spec.bundleId);
            case kAudioProcessPropertyIsRunningInput:
                return bytes(static_cast<std::uint32_t>(process->spec.runningInput ? 1 : 0));
            case kAudioProcessPropertyIsRunningOutput:
                return bytes(static_cast<std::uint32_t>(process->spec.runningOutput ? 1 : 0));
            default:
                return fail(kAudioHardwareUnknownPropertyError);
        }
    }
    if (const OutputDevice* device = outputs_.find(object)) {
        switch (selector) {
            case kAudioDevicePropertyDeviceIsAlive:
                return bytes(std::uint32_t{1});
            case kAudioDevicePropertyNominalSampleRate:
                // This is the rate that clients are told. The cost of IO is reckoned from a
                // separate field, ioRate, in ioWork().
                return bytes(device->readRate);
            case kAudioDevicePropertyDeviceUID:
                return text(device->spec.uid);
            case kAudioObjectPropertyName:
                return text(device->spec.name);
            case kAudioDevicePropertyTransportType:
                return bytes(transportTypeOf(device->spec.kind));
            default:
                return fail(kAudioHardwareUnknownPropertyError);
        }
    }
    if (Tap* tap = objects_.tap(object)) {
        switch (selector) {
            case kAudioTapPropertyFormat:
                value.bytes = tap->format.basicDescriptionBytes();
                return value;
            case kAudioTapPropertyDescription:
                value.kind = PropertyValue::Kind::description;
                value.description = tap->description;
                return value;
            case kAudioTapPropertyUID:
                return text(tap->description.uuid);
            default:
                return fail(kAudioHardwareUnknownPropertyError);
        }
    }
    if (AggregateDevice* device = objects_.aggregate(object)) {
        switch (selector) {
            case kAudioDevicePropertyDeviceIsAlive:
                // Both conditions must hold: in a world with aggregateNeverAlive set, a device
                // whose own flag is true still reads 0. setRunning() looks at the device's flag
                // only, so such a device passes its check.
                return bytes(static_cast<std::uint32_t>(
                    device->alive && !world.aggregateNeverAlive ? 1 : 0));
            case kAudioDevicePropertyNominalSampleRate:
                return bytes(device->nominalSampleRate);
            case kAudioDevicePropertyDeviceUID:
                return text(device->uid);
            case kAudioObjectPropertyName:
                return text(device->name);
            default:
                return fail(kAudioHardwareUnknownPropertyError);
        }
    }
    return fail(kAudioHardwareBadObjectError);
}

// Returns true once the request has been answered with the fault; the caller must then return
// without replying again. The other helpers here named failed or refused keep the same convention.
bool CoreAudioService::failedByReadFault(const Request& request,
                                         const wire::core_audio::PropertyAddress& address) const {
    if (auto status = readFault(address.object, address.selector)) {
        request.fail(*status, "read fault");
        return true;
    }
    return false;
}

// An empty result means the failure has already been sent, so the caller only has to stop.
std::optional<CoreAudioService::PropertyValue> CoreAudioService::readOrFail(
    const Request& request, const wire::core_audio::PropertyAddress& address) {
    PropertyValue value = read(address.object, address.selector);
    if (value.status != kAudioHardwareNoError) {
        request.fail(value.status, "cannot read " + platform::fourCharCodeText(address.selector));
        return std::nullopt;
    }
    return value;
}

// An object hidden from the client gets the same status as read() gives for an id that does not
// exist, so the status does not tell the client that somebody else's object is there.
bool CoreAudioService::failedUnseen(const Request& request, ObjectId object) const {
    if (objects_.visibleTo(request.client, object)) {
        return false;
    }
    request.fail(kAudioHardwareBadObjectError, "no such object");
    return true;
}

// Reads the whole value just to measure it. A tap's description is measured without passing the
// permission gate, since the answer is the size of a reference and says nothing about the content.
void CoreAudioService::getSize(const Request& request) {
    const auto address = wire::core_audio::addressFromJson(request.args);
    // Visibility is tested before the scripted fault, so a hidden object answers as missing even
    // when a read fault is set for the selector.
    if (failedUnseen(request, address.object) || failedByReadFault(request, address)) {
        return;
    }
    if (const auto value = readOrFail(request, address)) {
        request.reply(kAudioHardwareNoError, {{wire::core_audio::member::size, value->size()}});
    }
}

void CoreAudioService::get(const Request& request) {
    const auto address = wire::core_audio::addressFromJson(request.args);
    if (failedUnseen(request, address.object) || failedByReadFault(request, address)) {
        return;
    }
    // The gate may run this after get() has returned, so the address is captured by value and the
    // request arrives as a parameter. The value is read only at that point: the client gets the
    // description as it is when the prompt is answered, and a tap destroyed meanwhile fails in
    // read() as a bad object.
    auto answer = [this, address](const Request& gated) {
        auto value = readOrFail(gated, address);
        if (!value) {
            return;
        }
        switch (value->kind) {
            case PropertyValue::Kind::bytes:
                gated.reply(kAudioHardwareNoError, wire::core_audio::bytesReply(),
                            std::move(value->bytes));
                return;
            case PropertyValue::Kind::text:
                gated.reply(kAudioHardwareNoError, wire::core_audio::textReply(value->text));
                return;
            case PropertyValue::Kind::description:
                gated.reply(kAudioHardwareNoError,
                            wire::core_audio::descriptionReply(value->description));
                return;
        }
    };
    // Only a description read on a real tap can raise the prompt. The same selector on another
    // object goes straight to read(), which refuses it. The scripted fault is tested before the
    // gate, so it answers without waiting for the user.
    if (address.selector == kAudioTapPropertyDescription &&
        objects_.tap(address.object) != nullptr) {
        if (failedByFault(request, "readTapDescription")) {
            return;
        }
        permission_.gate(request, answer);
        return;
    }
    answer(request);
}

// Two properties can be written: a tap's description, behind the permission gate, and a nominal
// sample rate. Any other write ends in an error chosen at the bottom.
void CoreAudioService::set(const Request& request) {
    const auto address = wire::core_audio::addressFromJson(request.args);
    const ObjectId object = address.object;
    const std::uint32_t selector = address.selector;
    if (failedUnseen(request, object)) {
        return;
    }
    if (failedByFault(request, "write:" + platform::fourCharCodeText(selector), "write fault")) {
        return;
    }
    if (selector == kAudioTapPropertyDescription && objects_.tap(object) != nullptr) {
        if (failedByFault(request, "writeTapDescription")) {
            return;
        }
        // The field setting refuses only taps that are in use; an idle tap's description can still
        // be changed. The refusal comes before the gate, so no prompt is raised for it.
        if (daemon_.world().audio().field.readOnlyTapDescription && tapIsLive(object)) {
            request.fail(kAudioDevicePermissionsError,
                         "a live tap's description cannot be changed by this process");
            return;
        }
        permission_.gate(
            request, [this, object](const Request& gated) { setTapDescription(gated, object); });
        return;
    }
    if (selector == kAudioDevicePropertyNominalSampleRate) {
        setNominalSampleRate(request, object);
        return;
    }
    // Nothing is written from here on; the read only picks the status. Writing an output device's
    // name gives an illegal operation, because the name exists and can be read, while writing a
    // process id to that device gives an unknown property.
    const PropertyValue current = read(object, selector);
    request.fail(current.status != kAudioHardwareNoError ? current.status
                                                         : kAudioHardwareIllegalOperationError,
                 "the property cannot be written");
}

// Follows each running IO proc to its aggregate device and from there to the device's tap. Procs
// of all clients count, and a proc whose device is no longer in the table is passed over.
bool CoreAudioService::tapIsLive(ObjectId tap) const {
    for (const auto& [procId, proc] : objects_.ioProcs()) {
        const AggregateDevice* device = objects_.aggregate(proc.device);
        if (proc.running && device != nullptr && device->tap == tap) {
            return true;
        }
    }
    return false;
}

void CoreAudioService::setTapDescription(const Request& request, ObjectId id) {
    Tap* tap = objects_.tap(id);  // looked up again: the prompt may have outlived the tap
    if (tap == nullptr) {
        request.fail(kAudioHardwareBadObjectError, "no such tap");
        return;
    }
    // The description itself travels as JSON in the arguments; this size is the one the caller
    // declared for its buffer, which must be that of a single reference.
    if (wire::integerMember<std::uint32_t>(request.args, wire::core_audio::member::size) !=
        kObjectReferenceSize) {
        request.fail(kAudioHardwareBadPropertySizeError,
                     "a description is passed as one reference");
        return;
    }
    TapDescription description = wire::core_audio::tapDescriptionFromJson(
        request.args.at(wire::core_audio::member::description));
    // Both sizes are handed over because the new text takes the old one's place: going from 100 to
    // 150 bytes passes 150 as added and 100 as replaced. A refusal comes before the tap is
    // touched, so the old description stays whole.
    if (refusedOverText(request, textBytesOf(description), tap->textBytes())) {
        return;
    }
    // The format is derived from the tap's description, so the description has to be stored first.
    // Format listeners are fired before the reply is sent.
    objects_.describeTap(*tap, std::move(description));
    refreshTapFormat(*tap);
    request.reply(kAudioHardwareNoError);
}

void CoreAudioService::setNominalSampleRate(const Request& request, ObjectId object) {
    // The length of the body and the size declared by the caller must both be that of a double.
    // The copy below relies on the first check to stay inside the body.
    if (request.body.size() != sizeof(double) ||
        wire::integerMember<std::uint32_t>(request.args, wire::core_audio::member::size) !=
            sizeof(double)) {
        request.fail(kAudioHardwareBadPropertySizeError, "a nominal rate is a 64-bit float");
        return;
    }
    double rate = 0;
    std::memcpy(&rate, request.body.data(), sizeof rate);
    // The test is negated so that NaN is refused: every ordered comparison with NaN is false, so
    // asking whether the rate is below or above the range would let it through. Both ends of the
    // range are allowed.
    if (!(rate >= deviceSampleRateRange.lowest && rate <= deviceSampleRateRange.highest)) {
        request.fail(kAudioHardwareIllegalOperationError, "unsupported rate");
        return;
    }
    if (const OutputDevice* output = outputs_.find(object)) {
        // An output device's rate is the world's; the change reaches taps and listeners through
        // the world's observers.
        std::string error;
        // Without a patch the merge is not tried and error stays empty, so the message then ends
        // after the colon.
        const auto patch = sampleRatePatch(daemon_.world().document(), output->spec.uid, rate);
        if (!patch || !daemon_.world().merge(*patch, error)) {
            request.fail(kAudioHardwareIllegalOperationError, "the rate cannot be set: " + error);
            return;
        }
        request.reply(kAudioHardwareNoError);
        return;
    }
    AggregateDevice* device = objects_.aggregate(object);
    if (device == nullptr) {
        // An object that exists but is neither an output nor an aggregate device, such as a tap,
        // has no such property; an unknown id is a bad object.
        request.fail(objects_.exists(object) ? kAudioHardwareUnknownPropertyError
                                             : kAudioHardwareBadObjectError,
                     "no nominal rate");
        return;
    }
    if (failedByFault(request, "setNominalSampleRate")) {
        return;
    }
    // Listeners hear of real changes only: writing 48000 over 48000 succeeds without a
    // notification. The rate set here lasts until followDefaultDevice() sees a new default device
    // or a new rate on it.
    if (device->nominalSampleRate != rate) {
        device->nominalSampleRate = rate;
        listeners_.fire(object, kAudioDevicePropertyNominalSampleRate);
    }
    request.reply(kAudioHardwareNoError);
}

}  // namespace sim::core_audio

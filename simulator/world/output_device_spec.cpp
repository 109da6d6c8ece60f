/*
 * Turns the output device part of a world document into records, and builds the JSON patches that
 * change a device's rate, change the default device or unplug a device. The default has two forms:
 * an object that describes a device of its own, or a string that names an entry of outputDevices.
 * Parsing checks both forms and leaves one list plus the default's uid. The patch builders leave
 * the document as it is, and expect one that parsing accepts, since they look up keys without
 * checking types again.
 */
#include "output_device_spec.h"

#include "daemon/limits.h"
#include "world/world_ranges.h"

#include <array>
#include <set>
#include <utility>

namespace sim {
namespace {

using nlohmann::json;

constexpr const char* builtInOutputUid = "BuiltInSpeakerDevice";
constexpr const char* builtInOutputName = "Built-in Speakers";

constexpr std::array<std::pair<OutputDeviceSpec::Kind, const char*>, 4> kindNames = {{
    {OutputDeviceSpec::Kind::builtIn, "builtIn"},
    {OutputDeviceSpec::Kind::usb, "usb"},
    {OutputDeviceSpec::Kind::bluetooth, "bluetooth"},
    {OutputDeviceSpec::Kind::hdmi, "hdmi"},
}};

std::optional<double> rateOf(const json& value) {
    return valueIn(value, deviceSampleRateRange);
}

// One device: an entry of the list, or the object form of the default, whose uid and name
// default to the built-in speakers'.
bool parseDevice(const json& entry, bool isListEntry, OutputDeviceSpec& out,
                 const std::string& where, std::string& error) {
    auto refuse = [&](const std::string& why) {
        error = where + why;
        return false;
    };
    if (!entry.is_object()) {
        return refuse(" must be an object with a \"sampleRate\"");
    }
    // Starting from a fresh record lets the optional keys below keep the struct's own defaults
    // when they are absent.
    out = OutputDeviceSpec{};
    // contains must come first, because operator[] on a const json object requires the key to
    // exist. A missing rate and one out of range end in the same refusal.
    const auto rate = entry.contains("sampleRate") ? rateOf(entry["sampleRate"]) : std::nullopt;
    if (!rate) {
        return refuse(".sampleRate must be a number from " + rangeText(deviceSampleRateRange));
    }
    out.sampleRate = *rate;
    // For a list entry the fallback is null, which fails the string test below, so a missing uid
    // is refused there while the object form falls back to the built-in one.
    const json uid =
        isListEntry ? entry.value("uid", json()) : entry.value("uid", json(builtInOutputUid));
    if (!uid.is_string() || uid.get<std::string>().empty()) {
        return refuse(".uid must be a text that is not empty");
    }
    out.uid = uid.get<std::string>();
    // An unnamed list entry shows its uid as its name; an empty name is allowed, unlike an empty
    // uid.
    const json name = entry.value("name", json(isListEntry ? out.uid : builtInOutputName));
    if (!name.is_string()) {
        return refuse(".name must be a text");
    }
    out.name = name.get<std::string>();
    if (entry.contains("kind")) {
        bool known = false;
        for (const auto& [kind, text] : kindNames) {
            if (entry["kind"] == text) {
                out.kind = kind;
                known = true;
            }
        }
        if (!known) {
            return refuse(".kind must be builtIn, usb, bluetooth or hdmi");
        }
    }
    if (entry.contains("channels")) {
        const auto channels = valueIn(entry["channels"], deviceChannelsRange);
        if (!channels) {
            return refuse(".channels must be an integer from " + rangeText(deviceChannelsRange));
        }
        out.channels = *channels;
    }
    if (entry.contains("callSampleRate")) {
        const auto callRate = rateOf(entry["callSampleRate"]);
        if (!callRate) {
            return refuse(".callSampleRate must be a number from " +
                          rangeText(deviceSampleRateRange));
        }
        out.callSampleRate = *callRate;
    }
    error.clear();
    return true;
}

// The result is a reference, so the empty fallback is static to outlive the call. A value that is
// not a list is returned as it is, for parseOutputDevices to refuse.
const json& listOf(const json& document) {
    static const json none = json::array();
    const auto found = document.find("outputDevices");
    return found == document.end() ? none : *found;
}

// The index in the list of the device of `uid`, or none.
std::optional<std::size_t> listed(const json& document, const std::string& uid) {
    const json& list = listOf(document);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].value("uid", std::string()) == uid) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// A value outside the table falls back to "builtIn", so the result is never null.
const char* kindName(OutputDeviceSpec::Kind kind) {
    for (const auto& [candidate, text] : kindNames) {
        if (candidate == kind) {
            return text;
        }
    }
    return "builtIn";
}

// On false, devices may hold the entries read before the failing one, and defaultUid may already
// be set, so neither should be used.
bool parseOutputDevices(const json& document, std::vector<OutputDeviceSpec>& devices,
                        std::string& defaultUid, std::string& error) {
    devices.clear();
    const json& list = listOf(document);
    if (!list.is_array()) {
        error = "outputDevices must be a list";
        return false;
    }
    // Only listed entries count here; a default in object form comes on top of them.
    if (list.size() > limits::maxOutputDevices) {
        error = "outputDevices lists " + std::to_string(list.size()) +
                " devices, over the limit of " + std::to_string(limits::maxOutputDevices);
        return false;
    }
    const json& output = document.at("defaultOutput");
    if (output.is_object()) {
        OutputDeviceSpec device;
        if (!parseDevice(output, /*isListEntry=*/false, device, "defaultOutput", error)) {
            return false;
        }
        // The object default goes in first; the duplicate check and the final choice of defaultUid
        // rely on finding it at the front.
        devices.push_back(std::move(device));
    } else if (!output.is_string()) {
        error = "defaultOutput must be a device object ({\"sampleRate\": " +
                rangeText(deviceSampleRateRange) +
                ", \"uid\"?, \"name\"?, ...}) or the uid of one of outputDevices";
        return false;
    }
    std::set<std::string> uids;
    if (!devices.empty()) {
        uids.insert(devices.front().uid);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        OutputDeviceSpec device;
        const std::string where = "outputDevices[" + std::to_string(i) + "]";
        if (!parseDevice(list[i], /*isListEntry=*/true, device, where, error)) {
            return false;
        }
        if (!uids.insert(device.uid).second) {
            // The is_object test also guards front(), as devices can still be empty when the
            // default is a string.
            const bool isDefaults = output.is_object() && device.uid == devices.front().uid;
            error = where + ": the uid " + device.uid +
                    (isDefaults ? " is also defaultOutput's; name a listed device as the default "
                                  "by its uid alone"
                                : " appears twice");
            return false;
        }
        devices.push_back(std::move(device));
    }
    if (output.is_object()) {
        defaultUid = devices.front().uid;
    } else {
        defaultUid = output.get<std::string>();
        // A default given by uid can only be checked now, after the whole list has been read.
        if (uids.count(defaultUid) == 0) {
            error = "defaultOutput: no device of outputDevices has the uid " + defaultUid;
            return false;
        }
    }
    error.clear();
    return true;
}

std::string defaultOutputUid(const json& document) {
    const json& output = document.at("defaultOutput");
    if (output.is_string()) {
        return output.get<std::string>();
    }
    return output.value("uid", std::string(builtInOutputUid));
}

// Returns none when no device has that uid. The rate is copied in unchecked; parsing the patched
// document is what applies the range.
std::optional<json> sampleRatePatch(const json& document, const std::string& uid,
                                    const json& rate) {
    const json& output = document.at("defaultOutput");
    if (output.is_object() && defaultOutputUid(document) == uid) {
        // Holds just the changed key, so it has to be merged into the existing object: with 44100
        // it is {"defaultOutput": {"sampleRate": 44100}}, and the uid and name stay.
        return json{{"defaultOutput", {{"sampleRate", rate}}}};
    }
    const auto index = listed(document, uid);
    if (!index) {
        return std::nullopt;
    }
    // The list is copied and sent whole, since a JSON merge patch replaces arrays instead of
    // merging their elements.
    json list = listOf(document);
    list[*index]["sampleRate"] = rate;
    return json{{"outputDevices", std::move(list)}};
}

// Only a listed device can be chosen, so the uid of a default in object form gives none, although
// it is the default already.
std::optional<json> defaultDevicePatch(const json& document, const std::string& uid) {
    if (!listed(document, uid)) {
        return std::nullopt;
    }
    json patch = {{"defaultOutput", uid}};
    // An object-form default stays plugged in when another device becomes the default: it
    // joins the list.
    const json& output = document.at("defaultOutput");
    if (output.is_object()) {
        // The fallback uid and name are written out because list entries follow other rules: a uid
        // is required, and a missing name would become the uid. So {"sampleRate": 48000} joins the
        // list as BuiltInSpeakerDevice, named Built-in Speakers.
        json moved = output;
        moved["uid"] = output.value("uid", json(builtInOutputUid));
        moved["name"] = output.value("name", json(builtInOutputName));
        json list = json::array({std::move(moved)});
        for (const auto& entry : listOf(document)) {
            list.push_back(entry);
        }
        patch["outputDevices"] = std::move(list);
    }
    return patch;
}

// Covers a listed device and a default in object form, which has no list entry to erase. Returns
// none for an unknown uid, and also when the removal would leave no device.
std::optional<json> removeDevicePatch(const json& document, const std::string& uid) {
    const json& output = document.at("defaultOutput");
    const bool removesObjectDefault = output.is_object() && defaultOutputUid(document) == uid;
    const auto index = listed(document, uid);
    if (!removesObjectDefault && !index) {
        return std::nullopt;
    }
    json list = listOf(document);
    if (index) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    json patch = {{"outputDevices", list}};
    // Another device is the default, in either form, so the shorter list is the whole change.
    if (defaultOutputUid(document) != uid) {
        return patch;
    }
    if (list.empty()) {
        return std::nullopt;  // a Mac always has an output device
    }
    // The first remaining device is the fallback, but the first built-in one wins, and an entry
    // without a kind counts as built-in. Removing the default U from U (usb), H (hdmi), B
    // (builtIn) starts with H and settles on B.
    std::string next = list.front().value("uid", std::string());
    for (const auto& entry : list) {
        if (entry.value("kind", std::string("builtIn")) == "builtIn") {
            next = entry.value("uid", std::string());
            break;
        }
    }
    // The uid string takes the place of an object default, which is how that form of device
    // disappears from the world.
    patch["defaultOutput"] = next;
    return patch;
}

}  // namespace sim

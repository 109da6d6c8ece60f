// The output devices of the simulated Mac, as the world lists them: each device's kind, uid,
// name, channel count and rate, and for a Bluetooth headset the rate of its call profile. The
// world keeps today's single `defaultOutput` object working beside the `outputDevices` list: an
// object there is a device of its own, a text names one of the list. Every rule about that
// document form (which device is the default, how an action changes a rate or removes the
// default) lives here, so that the actions and the audio server read the same answer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct OutputDeviceSpec {
    enum class Kind { builtIn, usb, bluetooth, hdmi };
    // A new uid is a new device: the default output device changed.
    std::string uid;
    std::string name;
    Kind kind = Kind::builtIn;
    std::uint32_t channels = 2;
    // The device's rate; for a Bluetooth headset, the rate of its music profile (A2DP).
    double sampleRate = 48000;
    // A Bluetooth headset's call profile (HFP), which it takes while a microphone is open.
    double callSampleRate = 24000;
    bool operator==(const OutputDeviceSpec&) const = default;
};

// The kinds as the world writes them ("builtIn", "usb", "bluetooth", "hdmi").
const char* kindName(OutputDeviceSpec::Kind kind);

// Reads `outputDevices` and `defaultOutput` of a world document into every output device of the
// Mac (the object-form default first, then the list in order) and the uid of the default. On
// failure says which key is wrong and why.
bool parseOutputDevices(const nlohmann::json& document, std::vector<OutputDeviceSpec>& devices,
                        std::string& defaultUid, std::string& error);

// Merge patches that actions and property writes apply to a valid world document; none when
// the document has no such device, or (for a removal) when it is the last one.
// The rate of the device of `uid` becomes `sampleRate` (its music profile's, for Bluetooth).
std::optional<nlohmann::json> sampleRatePatch(const nlohmann::json& document,
                                              const std::string& uid, const nlohmann::json& rate);
// The listed device of `uid` becomes the default; an object-form default joins the list.
std::optional<nlohmann::json> defaultDevicePatch(const nlohmann::json& document,
                                                 const std::string& uid);
// The device of `uid` goes away. A removed default hands the default on, as a Mac does: to the
// built-in device when one is left, else to the first device listed.
std::optional<nlohmann::json> removeDevicePatch(const nlohmann::json& document,
                                                const std::string& uid);
// The uid of the default output device of a valid world document.
std::string defaultOutputUid(const nlohmann::json& document);

}  // namespace sim

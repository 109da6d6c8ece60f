// The Core Audio part of the simulator's protocol, spoken by the platform layer of the tools and
// by the simulated audio server: operation and event names, how a property address and each
// kind of property value travel, and the codecs of the tap description, the IO cycle and the
// change event. Both sides use this module only, so a new property or field is one entry here.
#pragma once

#include "platform/core_audio_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire::core_audio {

using coreaudio::AudioObjectID;

// Requests ("ca.*") and the events the server pushes.
namespace op {
inline constexpr const char* getSize = "ca.getSize";
inline constexpr const char* get = "ca.get";
inline constexpr const char* set = "ca.set";
inline constexpr const char* addListener = "ca.addListener";
inline constexpr const char* removeListener = "ca.removeListener";
inline constexpr const char* createTap = "ca.createTap";
inline constexpr const char* destroyTap = "ca.destroyTap";
inline constexpr const char* createAggregate = "ca.createAggregate";
inline constexpr const char* destroyAggregate = "ca.destroyAggregate";
inline constexpr const char* createIoProc = "ca.createIOProc";
inline constexpr const char* destroyIoProc = "ca.destroyIOProc";
inline constexpr const char* start = "ca.start";
inline constexpr const char* stop = "ca.stop";
// Sent by a client whose queue was still busy when IO cycles arrived.
inline constexpr const char* reportDrops = "ca.reportDrops";
}  // namespace op
namespace event {
inline constexpr const char* changed = "ca.changed";
inline constexpr const char* io = "ca.io";
}  // namespace event

// Members of requests and replies that more than one operation uses.
namespace member {
inline constexpr const char* id = "id";  // the server's id of a created object
inline constexpr const char* device = "device";
inline constexpr const char* target = "target";  // the client's event target
inline constexpr const char* description = "description";
inline constexpr const char* size = "size";
inline constexpr const char* dropped = "dropped";
}  // namespace member

// One property of one object.
struct PropertyAddress {
    AudioObjectID object = 0;
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;
};
nlohmann::json toJson(const PropertyAddress& address);
// Throws nlohmann::json::exception when a member is missing or of the wrong type.
PropertyAddress addressFromJson(const nlohmann::json& args);

// How a property's value travels: the reply to a read carries the whole value, as bytes in the
// message body (plain bytes and lists of ids) or as an object in the header (a string, a tap
// description), which the client hands out as one reference. Which property has which kind is
// Core Audio's own table (coreaudio::propertyValueShape).
using coreaudio::PropertyValueKind;

// A read's reply, by kind: {"kind"} for bytes (the value is the body), {"kind", "text"} with a
// text or null (a property that has no string), {"kind", "description"}.
nlohmann::json bytesReply();
nlohmann::json textReply(const std::optional<std::string>& text);
struct TapDescription;
nlohmann::json descriptionReply(const TapDescription& description);
// The kind a reply names; none for a kind this protocol does not know.
std::optional<PropertyValueKind> replyKind(const nlohmann::json& result);
// The text of a text reply; none for a null or missing text.
std::optional<std::string> replyText(const nlohmann::json& result);
// The description of a description reply; none when it is missing or malformed.
std::optional<TapDescription> replyDescription(const nlohmann::json& result);

// The description a tap is made from, and what a description read gives back.
struct TapDescription {
    std::string name;
    std::string uuid;
    bool mono = false;
    bool isPrivate = false;
    bool exclusive = true;
    std::int64_t muteBehavior = 0;
    std::vector<AudioObjectID> processes;
};
nlohmann::json toJson(const TapDescription& description);
// Throws nlohmann::json::exception for a description of the wrong shape.
TapDescription tapDescriptionFromJson(const nlohmann::json& value);

// The header of one IO cycle pushed to an IO proc's event target; the body holds frames *
// channels interleaved 32-bit float samples.
struct IoCycle {
    std::uint64_t target = 0;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    double sampleRate = 0;
    double inputSampleTime = 0;       // the cycle's first input frame
    std::uint64_t inputHostTime = 0;  // when that frame was captured, in host ticks
    std::uint64_t nowHostTime = 0;    // when the cycle was due
    std::uint32_t flags = 0;          // AudioTimeStamp flags
};
nlohmann::json toJson(const IoCycle& cycle);
// Missing members read as zero, so a malformed event delivers an empty cycle, not a crash.
IoCycle ioCycleFromJson(const nlohmann::json& header);

// A property changed: sent to the event target of each listener registered on it.
struct PropertyChanged {
    std::uint64_t target = 0;
    PropertyAddress address;
};
nlohmann::json toJson(const PropertyChanged& change);

}  // namespace wire::core_audio

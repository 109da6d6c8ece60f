/*
 * Converts the Core Audio messages between their structs and JSON, for both ends of the
 * connection. A reply to a property read is tagged with its kind, which tells the reader whether
 * the value is in the message body, in a text member or in a description member. The decoders
 * differ in strictness: an address or a tap description must be complete, an IO cycle fills gaps
 * with zeros, and the reply readers answer none for what they cannot use. The functions keep no
 * state.
 */
#include "wire/core_audio_protocol.h"

#include "wire/json_fields.h"
#include "wire/limits.h"

namespace wire::core_audio {

nlohmann::json toJson(const PropertyAddress& address) {
    // Filled member by member: an initializer list would build every value twice, and this is
    // on the path of every property call.
    nlohmann::json args(nlohmann::json::value_t::object);
    // These names are the ones addressFromJson reads; a change to one side needs the same change
    // on the other.
    args["object"] = address.object;
    args["selector"] = address.selector;
    args["scope"] = address.scope;
    args["element"] = address.element;
    return args;
}

PropertyAddress addressFromJson(const nlohmann::json& args) {
    return PropertyAddress{integerMember<AudioObjectID>(args, "object"),
                           integerMember<std::uint32_t>(args, "selector"),
                           integerMember<std::uint32_t>(args, "scope"),
                           integerMember<std::uint32_t>(args, "element")};
}

namespace {

constexpr const char* kindMember = "kind";
constexpr const char* textMember = "text";

// The kind as a reply names it; a list travels as bytes.
const char* kindName(PropertyValueKind kind) {
    // Plain bytes and id lists share one name, so the distinction is lost on the way. With no
    // default case, a compiler can warn about a kind added to the enum but not handled here.
    switch (kind) {
        case PropertyValueKind::stringReference:
            return "text";
        case PropertyValueKind::tapDescriptionReference:
            return "description";
        case PropertyValueKind::plainBytes:
        case PropertyValueKind::objectIdList:
            break;
    }
    return "bytes";
}

}  // namespace

nlohmann::json bytesReply() {
    return {{kindMember, kindName(PropertyValueKind::plainBytes)}};
}

nlohmann::json textReply(const std::optional<std::string>& text) {
    // A property without a string sends an explicit null, which replyText reads as none; an empty
    // string stays a text of its own.
    return {{kindMember, kindName(PropertyValueKind::stringReference)},
            {textMember, text ? nlohmann::json(*text) : nlohmann::json(nullptr)}};
}

nlohmann::json descriptionReply(const TapDescription& description) {
    return {{kindMember, kindName(PropertyValueKind::tapDescriptionReference)},
            {member::description, toJson(description)}};
}

// Looks the name up through kindName, so writer and reader cannot drift apart. The id list is left
// out of the candidates because it shares its name with plain bytes: "bytes" gives plainBytes for
// either, and the caller must know from the property which it is.
std::optional<PropertyValueKind> replyKind(const nlohmann::json& result) {
    const auto found = result.find(kindMember);
    if (found == result.end() || !found->is_string()) {
        return std::nullopt;
    }
    for (const PropertyValueKind kind :
         {PropertyValueKind::plainBytes, PropertyValueKind::stringReference,
          PropertyValueKind::tapDescriptionReference}) {
        if (*found == kindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Absent, null and non-text members all give none, so the caller cannot tell them apart.
std::optional<std::string> replyText(const nlohmann::json& result) {
    const auto found = result.find(textMember);
    if (found == result.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Wraps the throwing decoder for callers that read a reply: a missing description and a malformed
// one both come back as none.
std::optional<TapDescription> replyDescription(const nlohmann::json& result) {
    const auto found = result.find(member::description);
    if (found == result.end()) {
        return std::nullopt;
    }
    // A member of the wrong type throws the parser's exception, one out of its range ours.
    try {
        return tapDescriptionFromJson(*found);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

nlohmann::json toJson(const TapDescription& description) {
    return {{"name", description.name},           {"uuid", description.uuid},
            {"mono", description.mono},           {"private", description.isPrivate},
            {"exclusive", description.exclusive}, {"muteBehavior", description.muteBehavior},
            {"processes", description.processes}};
}

// Reads with at(), so the defaults of the struct never stand in for a missing member: without
// "exclusive" this throws rather than assuming true. The process list is read with an upper limit
// on its length.
TapDescription tapDescriptionFromJson(const nlohmann::json& value) {
    TapDescription description;
    description.name = value.at("name").get<std::string>();
    description.uuid = value.at("uuid").get<std::string>();
    description.mono = value.at("mono").get<bool>();
    description.isPrivate = value.at("private").get<bool>();
    description.exclusive = value.at("exclusive").get<bool>();
    description.muteBehavior = integerMember<std::int64_t>(value, "muteBehavior");
    description.processes =
        processListMember<AudioObjectID>(value, "processes", limits::maxListedProcesses);
    return description;
}

// Carries only the description of the cycle; the samples travel separately in the message body.
nlohmann::json toJson(const IoCycle& cycle) {
    return {{"event", event::io},
            {member::target, cycle.target},
            {"frames", cycle.frames},
            {"channels", cycle.channels},
            {"sampleRate", cycle.sampleRate},
            {"inputSampleTime", cycle.inputSampleTime},
            {"inputHostTime", cycle.inputHostTime},
            {"nowHostTime", cycle.nowHostTime},
            {"flags", cycle.flags}};
}

// The type of each fallback decides the type that is read. A plain 0 would read the 64-bit host
// times as int and cut a rate of 48000.5 to 48000. The fallback covers absent members only; one of
// an incompatible type still throws.
IoCycle ioCycleFromJson(const nlohmann::json& header) {
    IoCycle cycle;
    cycle.target = header.value(member::target, std::uint64_t{0});
    cycle.frames = header.value("frames", 0U);
    cycle.channels = header.value("channels", 0U);
    cycle.sampleRate = header.value("sampleRate", 0.0);
    cycle.inputSampleTime = header.value("inputSampleTime", 0.0);
    cycle.inputHostTime = header.value("inputHostTime", std::uint64_t{0});
    cycle.nowHostTime = header.value("nowHostTime", std::uint64_t{0});
    cycle.flags = header.value("flags", 0U);
    return cycle;
}

// The address members lie flat beside the event name and target, so addressFromJson can read the
// address straight from this header.
nlohmann::json toJson(const PropertyChanged& change) {
    nlohmann::json header = toJson(change.address);
    header["event"] = event::changed;
    header[member::target] = change.target;
    return header;
}

}  // namespace wire::core_audio

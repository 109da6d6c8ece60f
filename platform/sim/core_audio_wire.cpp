/*
 * Converts Core Audio arguments to JSON and sends them over the shared simulator connection.
 * Callers build the arguments with addressArgs or a toJson overload, pass them to call, and read
 * the status, result and body of the reply. Tap descriptions also come back, through
 * descriptionFromJson, which reads the same keys that toJson writes, so a key must change in both.
 */
#include "core_audio_wire.h"

namespace coreaudio::wire {

nlohmann::json addressArgs(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return {{"object", object},
            {"selector", address.mSelector},
            {"scope", address.mScope},
            {"element", address.mElement}};
}

nlohmann::json toJson(const CATapDescription& description) {
    return {{"name", description.name()},
            {"uuid", description.UUID()},
            {"mono", description.isMono()},
            {"private", description.isPrivate()},
            {"exclusive", description.isExclusive()},
            {"muteBehavior", static_cast<std::int64_t>(description.muteBehavior())},
            {"processes", description.processes()}};
}

// Returns a new object that the caller must release, or null if the value is not an object, lacks
// a key or holds a wrong type.
CATapDescription* descriptionFromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto* description = new CATapDescription();
    // Both at() on a missing key and get() on a wrong type throw, so one handler releases the
    // half-filled description.
    try {
        description->setName(value.at("name").get<std::string>());
        description->setUUID(value.at("uuid").get<std::string>());
        description->setMono(value.at("mono").get<bool>());
        description->setPrivate(value.at("private").get<bool>());
        description->setExclusive(value.at("exclusive").get<bool>());
        description->setMuteBehavior(
            static_cast<CATapMuteBehavior>(value.at("muteBehavior").get<std::int64_t>()));
        description->setProcesses(value.at("processes").get<std::vector<AudioObjectID>>());
    } catch (const nlohmann::json::exception&) {
        cf::CFRelease(description);
        return nullptr;
    }
    return description;
}

// Recurses through containers: a dictionary with key "a" holding the array 1, 2 becomes
// {"a":[1,2]}.
nlohmann::json toJson(const cf::Value& value) {
    return std::visit(
        [](const auto& content) -> nlohmann::json {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, cf::Array>) {
                // Starting from array() keeps an empty list as []; a default-constructed json
                // would be sent as null.
                nlohmann::json list = nlohmann::json::array();
                for (const auto& item : content) {
                    list.push_back(toJson(item));
                }
                return list;
            } else if constexpr (std::is_same_v<T, cf::Dictionary>) {
                nlohmann::json object = nlohmann::json::object();
                for (const auto& [key, item] : content) {
                    object[key] = toJson(item);
                }
                return object;
            } else {
                // Any other alternative relies on json's implicit conversion, so a type without
                // one fails to compile.
                return content;
            }
        },
        value.content);
}

platform_sim::SimReply call(const std::string& op, nlohmann::json args, std::string body) {
    return platform_sim::SimClient::shared().call(op, std::move(args), std::move(body));
}

}  // namespace coreaudio::wire

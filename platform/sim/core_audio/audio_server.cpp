/*
 * Converts tap descriptions and property-list values to and from the form the audio server
 * exchanges, and forwards requests over the process's shared connection. The conversions keep no
 * state.
 */
#include "core_audio/audio_server.h"

namespace coreaudio::server {

protocol::TapDescription toProtocol(const CATapDescription& description) {
    protocol::TapDescription out;
    out.name = description.name();
    out.uuid = description.UUID();
    out.mono = description.isMono();
    out.isPrivate = description.isPrivate();
    out.exclusive = description.isExclusive();
    out.muteBehavior = static_cast<std::int64_t>(description.muteBehavior());
    out.processes = description.processes();
    return out;
}

// Mirrors toProtocol() field by field: a field added to only one of the two is lost on a round
// trip.
CATapDescription* descriptionFromProtocol(const protocol::TapDescription& description) {
    auto* out = new CATapDescription();
    out->setName(description.name);
    out->setUUID(description.uuid);
    out->setMono(description.mono);
    out->setPrivate(description.isPrivate);
    out->setExclusive(description.exclusive);
    out->setMuteBehavior(static_cast<CATapMuteBehavior>(description.muteBehavior));
    out->setProcesses(description.processes);
    return out;
}

nlohmann::json toJson(const cf::Value& value) {
    return std::visit(
        [](const auto& content) -> nlohmann::json {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, cf::Array>) {
                // Starts as an array, not a default null, so an empty list is sent as [] (and an
                // empty dictionary below as {}).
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
                // Leaf values rely on the JSON library's own conversion; an alternative it cannot
                // convert fails to compile here.
                return content;
            }
        },
        value.content);
}

// Must not be called from a connection event handler: that thread holds the reading role and would
// wait for a reply only it can read.
simulated::DaemonReply call(const char* op, nlohmann::json args, std::string body) {
    return simulated::DaemonClient::shared().call(op, std::move(args), std::move(body));
}

}  // namespace coreaudio::server

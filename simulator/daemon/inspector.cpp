#include "inspector.h"

namespace sim {

void Inspector::clientConnected(std::uint64_t client, pid_t pid, const std::string& role,
                                const std::string& name) {
    auto& record = clients_[client];
    record.pid = pid;
    record.role = role;
    record.name = name;
}

void Inspector::clientGone(std::uint64_t client) {
    auto found = clients_.find(client);
    if (found != clients_.end()) {
        found->second.connected = false;
    }
}

void Inspector::call(std::uint64_t client, const std::string& op, const nlohmann::json& detail) {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    auto& record = found->second;
    if (record.calls.size() == maxCallsPerClient) {
        record.calls.pop_front();
        ++record.droppedCalls;
    }
    if (detail.is_null()) {
        record.calls.emplace_back(op);
    } else {
        record.calls.push_back({{"op", op}, {"args", detail}});
    }
}

void Inspector::objectCreated(std::uint64_t client, const std::string& kind, std::uint32_t id) {
    clients_[client].live[id] = kind;
}

void Inspector::objectDestroyed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& record = clients_[client];
    record.live.erase(id);
    record.destroyed.push_back({kind, id, detail});
}

void Inspector::objectReclaimed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& record = clients_[client];
    record.live.erase(id);
    record.reclaimed.push_back({kind, id, detail});
}

nlohmann::json Inspector::liveDetail(std::uint32_t id) const {
    for (const auto& provider : providers_) {
        nlohmann::json detail = provider(id);
        if (!detail.is_null()) {
            return detail;
        }
    }
    return nullptr;
}

nlohmann::json Inspector::report() const {
    auto objects = [](const auto& list) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& object : list) {
            nlohmann::json entry = {{"kind", object.kind}, {"id", object.id}};
            if (!object.detail.is_null()) {
                entry["detail"] = object.detail;
            }
            out.push_back(std::move(entry));
        }
        return out;
    };
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& [id, record] : clients_) {
        nlohmann::json live = nlohmann::json::array();
        for (const auto& [objectId, kind] : record.live) {
            nlohmann::json entry = {{"kind", kind}, {"id", objectId}};
            nlohmann::json detail = liveDetail(objectId);
            if (!detail.is_null()) {
                entry["detail"] = std::move(detail);
            }
            live.push_back(std::move(entry));
        }
        clients.push_back({{"client", id},
                           {"pid", record.pid},
                           {"role", record.role},
                           {"name", record.name},
                           {"connected", record.connected},
                           {"calls", nlohmann::json(record.calls)},
                           {"droppedCalls", record.droppedCalls},
                           {"live", live},
                           {"destroyed", objects(record.destroyed)},
                           {"reclaimed", objects(record.reclaimed)}});
    }
    return {{"clients", clients}};
}

}  // namespace sim

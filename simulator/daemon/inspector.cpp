#include "inspector.h"

#include "wire/limits.h"
#include "wire/message.h"

#include <algorithm>

namespace sim {

void Inspector::EndedObjects::add(ObjectRecord record, std::size_t bound) {
    kept.push_back(std::move(record));
    trim(bound);
}

void Inspector::EndedObjects::trim(std::size_t bound) {
    while (kept.size() > bound) {
        kept.pop_front();
        ++dropped;
    }
}

Inspector::ClientRecord* Inspector::find(std::uint64_t client) {
    auto found = clients_.find(client);
    return found == clients_.end() ? nullptr : &found->second;
}

Inspector::ClientRecord& Inspector::record(std::uint64_t client) {
    return clients_[client];
}

void Inspector::clientConnected(std::uint64_t client, pid_t pid, const std::string& role,
                                const std::string& name) {
    auto& entry = record(client);
    entry.pid = pid;
    entry.role = role;
    entry.name = name;
}

void Inspector::clientGone(std::uint64_t client) {
    ClientRecord* gone = find(client);
    if (gone == nullptr || !gone->connected) {
        return;
    }
    gone->connected = false;
    gone_.push_back(client);
    // The client that just left the newest few keeps its objects' summary only.
    if (gone_.size() > limits::maxGoneClientsWithCalls) {
        const std::uint64_t aged = gone_[gone_.size() - limits::maxGoneClientsWithCalls - 1];
        if (ClientRecord* old = find(aged)) {
            old->droppedCalls += old->calls.size();
            old->calls.clear();
            old->calls.shrink_to_fit();
            old->destroyed.trim(limits::maxEndedObjectsPerOldGoneClient);
            old->reclaimed.trim(limits::maxEndedObjectsPerOldGoneClient);
        }
    }
    while (gone_.size() > limits::maxGoneClients) {
        clients_.erase(gone_.front());
        gone_.pop_front();
        ++forgottenClients_;
    }
}

void Inspector::call(std::uint64_t client, const std::string& op, const nlohmann::json& detail) {
    ClientRecord* entry = find(client);
    if (entry == nullptr) {
        return;
    }
    if (entry->calls.size() == limits::maxCallsPerClient) {
        entry->calls.pop_front();
        ++entry->droppedCalls;
    }
    // A call's arguments sit six levels deep in the inspection's reply (header, result, clients,
    // client, calls, call); arguments that would push the reply past the depth limit, which
    // every reader refuses, are shown as a note instead.
    constexpr std::size_t argumentsDepthInReport = 6;
    nlohmann::json value =
        detail.is_null() ? nlohmann::json(op) : nlohmann::json{{"op", op}, {"args", detail}};
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!detail.is_null() &&
        wire::jsonDepth(text) + argumentsDepthInReport - 1 > limits::maxJsonDepth) {
        value["args"] = "(arguments nested too deeply to show)";
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    entry->calls.push_back(std::move(text));
}

void Inspector::objectCreated(std::uint64_t client, const std::string& kind, std::uint32_t id) {
    record(client).live[id] = kind;
}

void Inspector::objectDestroyed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& entry = record(client);
    entry.live.erase(id);
    entry.destroyed.add({kind, id, detail}, limits::maxEndedObjectsPerClient);
}

void Inspector::objectReclaimed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& entry = record(client);
    entry.live.erase(id);
    entry.reclaimed.add({kind, id, detail}, limits::maxEndedObjectsPerClient);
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

namespace {

// The largest n such that showing the newest n items of every sequence takes at most `budget`
// bytes, each item `sizes[s][i]` bytes (oldest first) plus a comma. Binary search over n, each
// probe summing suffixes, so a report of thousands of clients costs milliseconds.
std::size_t newestThatFit(const std::vector<std::vector<std::size_t>>& sizes,
                          std::size_t maxPerSequence, std::size_t budget) {
    std::vector<std::vector<std::size_t>> suffix(sizes.size());  // suffix[s][n]: newest n
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        suffix[s].assign(1, 0);
        for (auto item = sizes[s].rbegin(); item != sizes[s].rend(); ++item) {
            suffix[s].push_back(suffix[s].back() + *item + 1);
        }
    }
    auto bytesFor = [&suffix](std::size_t perSequence) {
        std::size_t bytes = 0;
        for (const auto& sums : suffix) {
            bytes += sums[std::min(perSequence, sums.size() - 1)];
        }
        return bytes;
    };
    if (bytesFor(maxPerSequence) <= budget) {
        return maxPerSequence;
    }
    std::size_t low = 0;                // fits
    std::size_t high = maxPerSequence;  // does not fit
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        (bytesFor(middle) <= budget ? low : high) = middle;
    }
    return low;
}

nlohmann::json objectJson(const auto& object) {
    nlohmann::json entry = {{"kind", object.kind}, {"id", object.id}};
    if (!object.detail.is_null()) {
        entry["detail"] = object.detail;
    }
    return entry;
}

}  // namespace

std::size_t Inspector::reportedCallsPerClient() const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const auto& [id, entry] : clients_) {
        auto& client = sizes.emplace_back();
        for (const auto& call : entry.calls) {
            client.push_back(call.size());
        }
    }
    return newestThatFit(sizes, limits::maxCallsPerClient, limits::maxReportedCallBytes);
}

std::size_t Inspector::reportedEndedObjectsPerList() const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const auto& [id, entry] : clients_) {
        for (const EndedObjects* list : {&entry.destroyed, &entry.reclaimed}) {
            auto& sequence = sizes.emplace_back();
            for (const auto& object : list->kept) {
                sequence.push_back(objectJson(object).dump().size());
            }
        }
    }
    return newestThatFit(sizes, limits::maxEndedObjectsPerClient,
                         limits::maxReportedEndedObjectBytes);
}

nlohmann::json Inspector::report() const {
    const std::size_t objectsShown = reportedEndedObjectsPerList();
    auto objects = [objectsShown](const EndedObjects& list) {
        nlohmann::json out = nlohmann::json::array();
        const std::size_t shown = std::min(objectsShown, list.kept.size());
        for (std::size_t i = list.kept.size() - shown; i < list.kept.size(); ++i) {
            out.push_back(objectJson(list.kept[i]));
        }
        return out;
    };
    auto dropped = [objectsShown](const EndedObjects& list) {
        return list.dropped + (list.kept.size() - std::min(objectsShown, list.kept.size()));
    };
    const std::size_t callsShown = reportedCallsPerClient();
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& [id, entry] : clients_) {
        nlohmann::json live = nlohmann::json::array();
        for (const auto& [objectId, kind] : entry.live) {
            nlohmann::json object = {{"kind", kind}, {"id", objectId}};
            nlohmann::json detail = liveDetail(objectId);
            if (!detail.is_null()) {
                object["detail"] = std::move(detail);
            }
            live.push_back(std::move(object));
        }
        const std::size_t shown = std::min(callsShown, entry.calls.size());
        nlohmann::json calls = nlohmann::json::array();
        for (std::size_t i = entry.calls.size() - shown; i < entry.calls.size(); ++i) {
            calls.push_back(nlohmann::json::parse(entry.calls[i]));
        }
        clients.push_back({{"client", id},
                           {"pid", entry.pid},
                           {"role", entry.role},
                           {"name", entry.name},
                           {"connected", entry.connected},
                           {"calls", std::move(calls)},
                           {"droppedCalls", entry.droppedCalls + (entry.calls.size() - shown)},
                           {"live", live},
                           {"destroyed", objects(entry.destroyed)},
                           {"droppedDestroyed", dropped(entry.destroyed)},
                           {"reclaimed", objects(entry.reclaimed)},
                           {"droppedReclaimed", dropped(entry.reclaimed)}});
    }
    return {{"clients", clients}, {"forgottenClients", forgottenClients_}};
}

}  // namespace sim

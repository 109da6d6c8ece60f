#include "inspector.h"

#include "wire/limits.h"
#include "wire/message.h"

#include <algorithm>

namespace sim {

namespace {

// What a kept record costs beyond its text: the container's node and the record's members. Many
// tiny records count too.
constexpr std::size_t recordOverheadBytes = 64;

}  // namespace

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

void Inspector::dropOldestCall(ClientRecord& entry) {
    const std::size_t bytes = entry.calls.front().text.size() + recordOverheadBytes;
    entry.keptBytes -= bytes;
    keptBytesTotal_ -= bytes;
    entry.calls.pop_front();
    ++entry.droppedCalls;
}

void Inspector::dropOldestObject(ClientRecord& entry, EndedObjects& list) {
    const std::size_t bytes = list.kept.front().bytes;
    entry.keptBytes -= bytes;
    keptBytesTotal_ -= bytes;
    list.kept.pop_front();
    ++list.dropped;
}

bool Inspector::dropOldest(ClientRecord& entry) {
    constexpr std::uint64_t none = ~std::uint64_t{0};
    std::uint64_t oldest = entry.calls.empty() ? none : entry.calls.front().order;
    EndedObjects* oldestList = nullptr;
    for (EndedObjects* list : entry.endedLists()) {
        if (!list->kept.empty() && list->kept.front().order < oldest) {
            oldest = list->kept.front().order;
            oldestList = list;
        }
    }
    if (oldest == none) {
        return false;
    }
    if (oldestList == nullptr) {
        dropOldestCall(entry);
    } else {
        dropOldestObject(entry, *oldestList);
    }
    return true;
}

void Inspector::keepWithinBudgets(ClientRecord& entry) {
    while (entry.keptBytes > limits::maxInspectionBytesPerClient && dropOldest(entry)) {
    }
    // Of all clients, the oldest record goes first, wherever it is: a scan over the clients,
    // whose number is bounded, for each record dropped.
    while (keptBytesTotal_ > limits::maxInspectionBytesTotal) {
        ClientRecord* holder = nullptr;
        std::uint64_t oldest = ~std::uint64_t{0};
        for (auto& [id, candidate] : clients_) {
            auto consider = [&](std::uint64_t order) {
                if (order < oldest) {
                    oldest = order;
                    holder = &candidate;
                }
            };
            if (!candidate.calls.empty()) {
                consider(candidate.calls.front().order);
            }
            for (const EndedObjects* list : candidate.endedLists()) {
                if (!list->kept.empty()) {
                    consider(list->kept.front().order);
                }
            }
        }
        if (holder == nullptr || !dropOldest(*holder)) {
            return;
        }
    }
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
            while (!old->calls.empty()) {
                dropOldestCall(*old);
            }
            old->calls.shrink_to_fit();
            for (EndedObjects* list : old->endedLists()) {
                while (list->kept.size() > limits::maxEndedObjectsPerOldGoneClient) {
                    dropOldestObject(*old, *list);
                }
            }
        }
    }
    while (gone_.size() > limits::maxGoneClients) {
        if (ClientRecord* forgotten = find(gone_.front())) {
            keptBytesTotal_ -= forgotten->keptBytes;
        }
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
        dropOldestCall(*entry);
    }
    // A call's arguments sit six levels deep in the inspection's reply (header, result, clients,
    // client, calls, call); arguments that would push the reply past the depth limit, which
    // every reader refuses, are shown as a note instead, as are arguments too large to keep.
    constexpr std::size_t argumentsDepthInReport = 6;
    nlohmann::json value =
        detail.is_null() ? nlohmann::json(op) : nlohmann::json{{"op", op}, {"args", detail}};
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!detail.is_null() && text.size() > limits::maxKeptArgumentBytes) {
        value["args"] = "(arguments of " + std::to_string(text.size()) + " bytes, not kept)";
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (!detail.is_null() &&
               wire::jsonDepth(text) + argumentsDepthInReport - 1 > limits::maxJsonDepth) {
        value["args"] = "(arguments nested too deeply to show)";
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::size_t bytes = text.size() + recordOverheadBytes;
    entry->calls.push_back({std::move(text), nextOrder_++});
    entry->keptBytes += bytes;
    keptBytesTotal_ += bytes;
    keepWithinBudgets(*entry);
}

void Inspector::objectCreated(std::uint64_t client, const std::string& kind, std::uint32_t id) {
    auto& entry = record(client);
    if (entry.live.emplace(id, kind).second) {
        ++entry.liveOfKind[kind];
    }
}

std::string Inspector::refusalOfNewObject(std::uint64_t client, const std::string& kind,
                                          std::size_t limit) const {
    const auto found = clients_.find(client);
    if (found == clients_.end()) {
        return {};
    }
    const auto count = found->second.liveOfKind.find(kind);
    const std::size_t held = count == found->second.liveOfKind.end() ? 0 : count->second;
    if (held < limit) {
        return {};
    }
    return "this client holds " + std::to_string(held) + " " + kind +
           "s, the limit of one client; destroy one first";
}

void Inspector::ended(ClientRecord& entry, EndedObjects& list, const std::string& kind,
                      std::uint32_t id, const nlohmann::json& detail) {
    const auto live = entry.live.find(id);
    if (live != entry.live.end()) {
        if (--entry.liveOfKind[live->second] == 0) {
            entry.liveOfKind.erase(live->second);
        }
        entry.live.erase(live);
    }
    if (list.kept.size() == limits::maxEndedObjectsPerClient) {
        dropOldestObject(entry, list);
    }
    std::string text = detail.is_null()
                           ? std::string()
                           : detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::size_t bytes = kind.size() + text.size() + recordOverheadBytes;
    list.kept.push_back({kind, id, std::move(text), nextOrder_++, bytes});
    entry.keptBytes += bytes;
    keptBytesTotal_ += bytes;
    keepWithinBudgets(entry);
}

void Inspector::objectDestroyed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& entry = record(client);
    ended(entry, entry.destroyed, kind, id, detail);
}

void Inspector::objectReclaimed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                                const nlohmann::json& detail) {
    auto& entry = record(client);
    ended(entry, entry.reclaimed, kind, id, detail);
}

void Inspector::objectLost(std::uint64_t client, const std::string& kind, std::uint32_t id,
                           const nlohmann::json& detail) {
    auto& entry = record(client);
    ended(entry, entry.lost, kind, id, detail);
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
    if (!object.detail.empty()) {
        entry["detail"] = nlohmann::json::parse(object.detail);
    }
    return entry;
}

}  // namespace

std::size_t Inspector::reportedCallsPerClient() const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const auto& [id, entry] : clients_) {
        auto& client = sizes.emplace_back();
        for (const auto& call : entry.calls) {
            client.push_back(call.text.size());
        }
    }
    return newestThatFit(sizes, limits::maxCallsPerClient, limits::maxReportedCallBytes);
}

std::size_t Inspector::reportedEndedObjectsPerList() const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const auto& [id, entry] : clients_) {
        for (const EndedObjects* list : entry.endedLists()) {
            auto& sequence = sizes.emplace_back();
            for (const auto& object : list->kept) {
                // {"kind":"","id":N,"detail":...}: the members' text and their punctuation.
                constexpr std::size_t framing = 40;
                sequence.push_back(object.kind.size() + object.detail.size() + framing);
            }
        }
    }
    return newestThatFit(sizes, limits::maxEndedObjectsPerClient,
                         limits::maxReportedEndedObjectBytes);
}

std::size_t Inspector::reportedLiveObjectsPerClient(
    const std::vector<std::vector<std::size_t>>& liveSizes) const {
    std::size_t most = 0;
    for (const auto& sizes : liveSizes) {
        most = std::max(most, sizes.size());
    }
    return newestThatFit(liveSizes, most, limits::maxReportedLiveObjectBytes);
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
    // Live objects, oldest first within each client; their sizes decide how many of each
    // client's newest fit the report's share.
    std::vector<std::vector<nlohmann::json>> liveObjects;
    std::vector<std::vector<std::size_t>> liveSizes;
    for (const auto& [id, entry] : clients_) {
        auto& objectsOfClient = liveObjects.emplace_back();
        auto& sizesOfClient = liveSizes.emplace_back();
        for (const auto& [objectId, kind] : entry.live) {
            nlohmann::json object = {{"kind", kind}, {"id", objectId}};
            nlohmann::json detail = liveDetail(objectId);
            if (!detail.is_null()) {
                object["detail"] = std::move(detail);
            }
            sizesOfClient.push_back(
                object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
            objectsOfClient.push_back(std::move(object));
        }
    }
    const std::size_t liveShown = reportedLiveObjectsPerClient(liveSizes);
    nlohmann::json clients = nlohmann::json::array();
    std::size_t clientIndex = 0;
    for (const auto& [id, entry] : clients_) {
        auto& objectsOfClient = liveObjects[clientIndex++];
        const std::size_t liveOfClient = std::min(liveShown, objectsOfClient.size());
        nlohmann::json live = nlohmann::json::array();
        for (std::size_t i = objectsOfClient.size() - liveOfClient; i < objectsOfClient.size();
             ++i) {
            live.push_back(std::move(objectsOfClient[i]));
        }
        const std::size_t shown = std::min(callsShown, entry.calls.size());
        nlohmann::json calls = nlohmann::json::array();
        for (std::size_t i = entry.calls.size() - shown; i < entry.calls.size(); ++i) {
            calls.push_back(nlohmann::json::parse(entry.calls[i].text));
        }
        clients.push_back({{"client", id},
                           {"pid", entry.pid},
                           {"role", entry.role},
                           {"name", entry.name},
                           {"connected", entry.connected},
                           {"calls", std::move(calls)},
                           {"droppedCalls", entry.droppedCalls + (entry.calls.size() - shown)},
                           {"live", live},
                           {"droppedLive", objectsOfClient.size() - liveOfClient},
                           {"destroyed", objects(entry.destroyed)},
                           {"droppedDestroyed", dropped(entry.destroyed)},
                           {"reclaimed", objects(entry.reclaimed)},
                           {"droppedReclaimed", dropped(entry.reclaimed)},
                           {"lost", objects(entry.lost)},
                           {"droppedLost", dropped(entry.lost)}});
    }
    nlohmann::json report = {{"clients", clients}, {"forgottenClients", forgottenClients_}};
    for (const auto& [name, provider] : sections_) {
        report[name] = provider();
    }
    return report;
}

}  // namespace sim

/*
 * Keeps a bounded history of what each client called and which objects it created and ended, and
 * renders it as one JSON report. Each kept record takes the next number of one shared order and is
 * charged in bytes to its client and to a total. When either budget is passed the oldest records
 * go first, and an index of every client's oldest record finds the one to drop. The report then
 * applies byte shares of its own, showing the newest items that fit and counting the rest as
 * dropped.
 */
#include "inspector.h"

#include "daemon/limits.h"
#include "wire/message.h"

#include <algorithm>

namespace sim {

namespace {

// What a kept record costs beyond its text: the container's node and the record's members. Many
// tiny records count too.
constexpr std::size_t recordOverheadBytes = 64;

}  // namespace

// Never creates a record, unlike record(): null means the client was not seen or has been
// forgotten.
Inspector::ClientRecord* Inspector::find(std::uint64_t client) {
    auto found = clients_.find(client);
    return found == clients_.end() ? nullptr : &found->second;
}

// Creates the record on first use, so an object event may come before clientConnected(). The id is
// stored because the index and the report read it from the record itself.
Inspector::ClientRecord& Inspector::record(std::uint64_t client) {
    auto& entry = clients_[client];
    entry.id = client;
    return entry;
}

// Looking at the fronts is enough: records are appended with growing order numbers, so each
// container's front is its oldest. noRecord has to compare greater than any real order, or
// std::min would never pick a list's record when there are no calls.
std::uint64_t Inspector::ClientRecord::oldestOrder() const {
    std::uint64_t oldest = calls.empty() ? noRecord : calls.front().order;
    for (const EndedObjects* list : endedLists()) {
        if (!list->kept.empty()) {
            oldest = std::min(oldest, list->kept.front().order);
        }
    }
    return oldest;
}

// Must follow each change to a front record or an append, or the index would name the wrong
// holder. indexedOrder remembers the key the client is filed under, since the old front is gone by
// now. With calls 5 and 9 kept, dropping 5 replaces {5, id} by {9, id}; appending 12 behind them
// changes nothing and returns early.
void Inspector::reindex(ClientRecord& entry) {
    const std::uint64_t order = entry.oldestOrder();
    if (order == entry.indexedOrder) {
        return;
    }
    if (entry.indexedOrder != noRecord) {
        oldest_.erase({entry.indexedOrder, entry.id});
    }
    if (order != noRecord) {
        oldest_.emplace(order, entry.id);
    }
    entry.indexedOrder = order;
}

void Inspector::clientConnected(std::uint64_t client, pid_t pid, const std::string& role,
                                const std::string& name) {
    auto& entry = record(client);
    entry.pid = pid;
    entry.role = role;
    entry.name = name;
}

// Needs at least one kept call. The size is worked out again from the text and must match what
// call() charged, or the byte counts drift.
void Inspector::dropOldestCall(ClientRecord& entry) {
    const std::size_t bytes = entry.calls.front().text.size() + recordOverheadBytes;
    entry.keptBytes -= bytes;
    keptBytesTotal_ -= bytes;
    entry.calls.pop_front();
    ++entry.droppedCalls;
    reindex(entry);
}

// Needs a non-empty list that belongs to this entry. The charge was stored with the record, so the
// same amount is given back.
void Inspector::dropOldestObject(ClientRecord& entry, EndedObjects& list) {
    const std::size_t bytes = list.kept.front().bytes;
    entry.keptBytes -= bytes;
    keptBytesTotal_ -= bytes;
    list.kept.pop_front();
    ++list.dropped;
    reindex(entry);
}

// Drops the one oldest record among the calls and the ended lists; false when the client keeps
// nothing. With fronts at call 7, destroyed 4 and lost 9, the destroyed object 4 goes.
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
    // Something is kept but no list had an older front, so the oldest record is a call.
    if (oldestList == nullptr) {
        dropOldestCall(entry);
    } else {
        dropOldestObject(entry, *oldestList);
    }
    return true;
}

// The client's own budget is enforced first, then the total, which may cost another client its
// records. The record just added is not spared: one larger than the whole budget is dropped again
// at once.
void Inspector::keepWithinBudgets(ClientRecord& entry) {
    while (entry.keptBytes > limits::maxInspectionBytesPerClient && dropOldest(entry)) {
    }
    // Of all clients, the oldest record goes first, wherever it is: the index names its holder.
    while (keptBytesTotal_ > limits::maxInspectionBytesTotal && !oldest_.empty()) {
        ClientRecord* holder = find(oldest_.begin()->second);
        // Without this return, an index entry whose holder has nothing to drop would keep the loop
        // going forever.
        if (holder == nullptr || !dropOldest(*holder)) {
            return;
        }
    }
}

// Ends the connection but keeps the record for the report. A repeated call does nothing, so a
// client stands in gone_ once, and gone_ stays in order of departure.
void Inspector::clientGone(std::uint64_t client) {
    ClientRecord* gone = find(client);
    if (gone == nullptr || !gone->connected) {
        return;
    }
    gone->connected = false;
    gone_.push_back(client);
    // The client that just left the newest few keeps its objects' summary only.
    if (gone_.size() > limits::maxGoneClientsWithCalls) {
        // Each departure pushes exactly one client out of the newest few, so only that one needs
        // trimming. With a limit of 3 and 5 gone clients the index is 5 - 3 - 1 = 1; the client at
        // 0 was trimmed one departure earlier.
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
            // The bytes and the index entry must go before the record does. Otherwise the total
            // would stay too high, and the index would name a client that find() no longer knows,
            // which stops the eviction in keepWithinBudgets().
            keptBytesTotal_ -= forgotten->keptBytes;
            if (forgotten->indexedOrder != noRecord) {
                oldest_.erase({forgotten->indexedOrder, forgotten->id});
            }
        }
        clients_.erase(gone_.front());
        gone_.pop_front();
        ++forgottenClients_;
    }
}

// Logs one call; a client without a record is ignored, unlike in the object events. A null detail
// keeps the bare name as a JSON string, anything else an object with op and args.
void Inspector::call(std::uint64_t client, const std::string& op, const nlohmann::json& detail) {
    ClientRecord* entry = find(client);
    if (entry == nullptr) {
        return;
    }
    // Calls are added one at a time, so testing for equality is enough to hold the limit.
    if (entry->calls.size() == limits::maxCallsPerClient) {
        dropOldestCall(*entry);
    }
    // A call's arguments sit six levels deep in the inspection's reply (header, result, clients,
    // client, calls, call); arguments that would push the reply past the depth limit, which
    // every reader refuses, are shown as a note instead, as are arguments too large to keep.
    constexpr std::size_t argumentsDepthInReport = 6;
    nlohmann::json value =
        detail.is_null() ? nlohmann::json(op) : nlohmann::json{{"op", op}, {"args", detail}};
    // The replace handler substitutes invalid UTF-8 instead of throwing, so the kept text can be
    // parsed again by report().
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!detail.is_null() && text.size() > limits::maxKeptArgumentBytes) {
        value["args"] = "(arguments of " + std::to_string(text.size()) + " bytes, not kept)";
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (!detail.is_null() &&
               wire::jsonDepth(text) + argumentsDepthInReport - 1 > limits::maxJsonDepth) {
        // The call object is counted both in the text's depth and in the six levels, hence the
        // minus one in the test above.
        value["args"] = "(arguments nested too deeply to show)";
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::size_t bytes = text.size() + recordOverheadBytes;
    // The order number is shared by all clients and lists, which makes any two records comparable
    // by age. The size was taken before this move empties the text.
    entry->calls.push_back({std::move(text), nextOrder_++});
    entry->keptBytes += bytes;
    keptBytesTotal_ += bytes;
    // The index must be current before the budgets are checked, because the total budget picks its
    // victims from it.
    reindex(*entry);
    keepWithinBudgets(*entry);
}

// A repeated id leaves the first kind and both counters untouched, so the client's and the
// daemon's counts keep matching the live objects.
void Inspector::objectCreated(std::uint64_t client, const std::string& kind, std::uint32_t id) {
    auto& entry = record(client);
    if (entry.live.emplace(id, kind).second) {
        ++entry.liveOfKind[kind];
        ++liveOfKind_[kind];
    }
}

// Returns the reason for a refusal, or an empty string when one more object is allowed. The
// daemon-wide limit is tested first, so its message wins when both are reached. A limit of 2 lets
// a client holding 1 create another and refuses one holding 2.
std::string Inspector::refusalOfNewObject(std::uint64_t client, const std::string& kind,
                                          std::size_t limit, std::size_t daemonLimit) const {
    if (const auto all = liveOfKind_.find(kind);
        all != liveOfKind_.end() && all->second >= daemonLimit) {
        return "the daemon holds " + std::to_string(all->second) + " " + kind +
               "s, the limit of all clients together; wait for one to go";
    }
    const auto found = clients_.find(client);
    // A client without a record holds no objects, so only the daemon's limit could refuse it.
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

// The shared path of every way an object can end: it leaves the live set, then becomes a record in
// the given list. An id that is not live changes no counter but is still recorded.
void Inspector::ended(ClientRecord& entry, EndedObjects& list, const std::string& kind,
                      std::uint32_t id, const nlohmann::json& detail) {
    const auto live = entry.live.find(id);
    if (live != entry.live.end()) {
        // Counts go down under the kind stored at creation, not the one passed in, so they undo
        // exactly what objectCreated() added. Counters at zero are erased, which keeps the maps to
        // kinds that have live objects.
        if (--entry.liveOfKind[live->second] == 0) {
            entry.liveOfKind.erase(live->second);
        }
        if (--liveOfKind_[live->second] == 0) {
            liveOfKind_.erase(live->second);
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
    // An empty text stands for no detail. The byte charge is stored in the record so that dropping
    // it returns the same amount.
    list.kept.push_back({kind, id, std::move(text), nextOrder_++, bytes});
    entry.keptBytes += bytes;
    keptBytesTotal_ += bytes;
    reindex(entry);
    keepWithinBudgets(entry);
}

// This and the next two methods differ only in the list that receives the record, so each kind of
// ending has its own limit and its own dropped count. They create the client's record if there is
// none.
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

// The first provider that returns something other than null wins, and later ones are not asked;
// null when none knows the id.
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
    // Sizes {5, 3}, oldest first, give suffix {0, 4, 10}: nothing, the newest with its comma, then
    // both.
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
            // A sequence shorter than the probe counts in full.
            bytes += sums[std::min(perSequence, sums.size() - 1)];
        }
        return bytes;
    };
    if (bytesFor(maxPerSequence) <= budget) {
        return maxPerSequence;
    }
    std::size_t low = 0;                // fits
    std::size_t high = maxPerSequence;  // does not fit
    // Showing nothing costs 0 bytes, so low starts out fitting. For sizes {5, 3}, budget 7 and
    // maximum 4: probe 2 costs 10 and becomes high, probe 1 costs 4 and becomes low, and the
    // answer is 1.
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        (bytesFor(middle) <= budget ? low : high) = middle;
    }
    return low;
}

// The detail was written by dump(), so it parses back; an empty one is left out of the entry.
nlohmann::json objectJson(const auto& object) {
    nlohmann::json entry = {{"kind", object.kind}, {"id", object.id}};
    if (!object.detail.empty()) {
        entry["detail"] = nlohmann::json::parse(object.detail);
    }
    return entry;
}

}  // namespace

// One count holds for all shown clients, so a busy client cannot crowd out the calls of the
// others.
std::size_t Inspector::reportedCallsPerClient(const std::vector<const ClientRecord*>& shown) const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const ClientRecord* entry : shown) {
        auto& client = sizes.emplace_back();
        for (const auto& call : entry->calls) {
            client.push_back(call.text.size());
        }
    }
    return newestThatFit(sizes, limits::maxCallsPerClient, limits::maxReportedCallBytes);
}

// Each ended list is a sequence of its own, so the resulting count applies per list, not per
// client.
std::size_t Inspector::reportedEndedObjectsPerList(
    const std::vector<const ClientRecord*>& shown) const {
    std::vector<std::vector<std::size_t>> sizes;
    for (const ClientRecord* entry : shown) {
        for (const EndedObjects* list : entry->endedLists()) {
            auto& sequence = sizes.emplace_back();
            for (const auto& object : list->kept) {
                // {"kind":"","id":N,"detail":...}: the members' text and their punctuation.
                constexpr std::size_t framing = 40;
                // With a ten-digit id the punctuation and member names take 37 bytes, so the 40
                // covers them.
                sequence.push_back(object.kind.size() + object.detail.size() + framing);
            }
        }
    }
    return newestThatFit(sizes, limits::maxEndedObjectsPerClient,
                         limits::maxReportedEndedObjectBytes);
}

namespace {

// A client's own members in the report, without its lists.
nlohmann::json ownMembers(std::uint64_t id, pid_t pid, const std::string& role,
                          const std::string& name, bool connected) {
    return {{"client", id}, {"pid", pid}, {"role", role}, {"name", name}, {"connected", connected}};
}

// Measures by serializing with the same settings as the kept texts, so invalid UTF-8 cannot throw
// here either.
std::size_t textSize(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

}  // namespace

// Picks clients from the highest id down until their own members fill the share. It stops at the
// first that does not fit instead of skipping it, so the clients left out are always those with
// the lowest ids.
std::vector<const Inspector::ClientRecord*> Inspector::reportedClients() const {
    // The names of the lists and counters that follow the own members, and counters of up to
    // twenty digits each.
    constexpr std::size_t framing = 240;
    std::vector<const ClientRecord*> shown;
    std::size_t bytes = 0;
    for (auto client = clients_.rbegin(); client != clients_.rend(); ++client) {
        const ClientRecord& entry = client->second;
        bytes +=
            textSize(ownMembers(entry.id, entry.pid, entry.role, entry.name, entry.connected)) +
            framing;
        if (bytes > limits::maxReportedClientBytes) {
            break;
        }
        shown.push_back(&entry);
    }
    // Collected from the highest id down; the report lists them in ascending order.
    std::reverse(shown.begin(), shown.end());
    return shown;
}

std::vector<std::vector<nlohmann::json>> Inspector::reportedLiveObjects(
    const std::vector<const ClientRecord*>& shown) const {
    // Round by round, each client's next newest object is built; a round that would pass the
    // share is not shown, so that every client shows the same number of its newest (or all it
    // has) and no more objects are built than are shown, plus one round.
    std::vector<std::vector<nlohmann::json>> live(shown.size());
    // One cursor per client, walking its live objects from the highest id down.
    std::vector<std::map<std::uint32_t, std::string>::const_reverse_iterator> next;
    for (const ClientRecord* entry : shown) {
        next.push_back(entry->live.rbegin());
    }
    std::size_t bytes = 0;
    for (;;) {
        std::vector<std::pair<std::size_t, nlohmann::json>> round;
        std::size_t roundBytes = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // A client that has run out sits out the later rounds. With 3 and 1 live objects,
            // round one takes one from each, rounds two and three only from the first, and the
            // fourth is empty and ends the loop.
            if (next[i] == shown[i]->live.rend()) {
                continue;
            }
            const auto& [objectId, kind] = *next[i]++;
            nlohmann::json object = {{"kind", kind}, {"id", objectId}};
            nlohmann::json detail = liveDetail(objectId);
            if (!detail.is_null()) {
                object["detail"] = std::move(detail);
            }
            roundBytes += textSize(object) + 1;
            // The client's index travels with the object, because skipped clients make the
            // position in the round differ from it.
            round.emplace_back(i, std::move(object));
        }
        // An oversized round is discarded whole, even if some of its objects would still have
        // fitted.
        if (round.empty() || bytes + roundBytes > limits::maxReportedLiveObjectBytes) {
            break;
        }
        bytes += roundBytes;
        for (auto& [i, object] : round) {
            live[i].push_back(std::move(object));
        }
    }
    for (auto& objects : live) {
        std::reverse(objects.begin(), objects.end());
    }
    return live;
}

// The clients are chosen first, since the counts per list and per client are fitted to those
// clients alone. Items still kept but not shown are added to the dropped counts, so shown plus
// dropped covers everything recorded.
nlohmann::json Inspector::report() const {
    const std::vector<const ClientRecord*> shown = reportedClients();
    const std::size_t objectsShown = reportedEndedObjectsPerList(shown);
    auto objects = [objectsShown](const EndedObjects& list) {
        nlohmann::json out = nlohmann::json::array();
        const std::size_t count = std::min(objectsShown, list.kept.size());
        // Starts at the newest items: with 8 kept and 3 shown, it copies indexes 5, 6 and 7.
        for (std::size_t i = list.kept.size() - count; i < list.kept.size(); ++i) {
            out.push_back(objectJson(list.kept[i]));
        }
        return out;
    };
    auto dropped = [objectsShown](const EndedObjects& list) {
        // With 5 dropped earlier, 8 kept and 3 shown, this gives 5 + (8 - 3) = 10.
        return list.dropped + (list.kept.size() - std::min(objectsShown, list.kept.size()));
    };
    const std::size_t callsShown = reportedCallsPerClient(shown);
    std::vector<std::vector<nlohmann::json>> live = reportedLiveObjects(shown);
    nlohmann::json clients = nlohmann::json::array();
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const ClientRecord& entry = *shown[index];
        const std::size_t callCount = std::min(callsShown, entry.calls.size());
        nlohmann::json calls = nlohmann::json::array();
        for (std::size_t i = entry.calls.size() - callCount; i < entry.calls.size(); ++i) {
            calls.push_back(nlohmann::json::parse(entry.calls[i].text));
        }
        // Read before live[index] is moved into the reply below; afterwards its size could no
        // longer be relied on.
        const std::size_t liveCount = live[index].size();
        nlohmann::json client =
            ownMembers(entry.id, entry.pid, entry.role, entry.name, entry.connected);
        client["calls"] = std::move(calls);
        client["droppedCalls"] = entry.droppedCalls + (entry.calls.size() - callCount);
        client["live"] = std::move(live[index]);
        client["droppedLive"] = entry.live.size() - liveCount;
        client["destroyed"] = objects(entry.destroyed);
        client["droppedDestroyed"] = dropped(entry.destroyed);
        client["reclaimed"] = objects(entry.reclaimed);
        client["droppedReclaimed"] = dropped(entry.reclaimed);
        client["lost"] = objects(entry.lost);
        client["droppedLost"] = dropped(entry.lost);
        clients.push_back(std::move(client));
    }
    // Dropped clients still have a record and may be shown in a later report; forgotten ones have
    // been erased for good.
    nlohmann::json report = {{"clients", std::move(clients)},
                             {"droppedClients", clients_.size() - shown.size()},
                             {"forgottenClients", forgottenClients_}};
    // Sections are added last and are not measured against the byte shares above. One named like a
    // member already set would replace it.
    for (const auto& [name, provider] : sections_) {
        report[name] = provider();
    }
    return report;
}

}  // namespace sim

// What the daemon tells about its clients: each client's calls in order and, once the
// simulated services create objects, which objects it created, destroyed, and left behind.
// Tests read it after every run to prove that a tool released what it should have.
//
// Everything it keeps is bounded, in records and in bytes (the numbers are in limits.h): a
// daemon that serves thousands of clients for days, or a client that sends megabytes with each
// call, leaves the newest of their records and counts the rest.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Inspector {
  public:
    // Called when the client connects (role "unknown", no name) and again when it says hello, so
    // that a client that never says hello is shown with its pid and every call.
    void clientConnected(std::uint64_t client, pid_t pid, const std::string& role,
                         const std::string& name);
    void clientGone(std::uint64_t client);
    void call(std::uint64_t client, const std::string& op, const nlohmann::json& detail = nullptr);

    void objectCreated(std::uint64_t client, const std::string& kind, std::uint32_t id);
    // `detail` is what the service tells about the object at its end (an IO proc's counters).
    void objectDestroyed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                         const nlohmann::json& detail = nullptr);
    // The object outlived its client and the daemon released it.
    void objectReclaimed(std::uint64_t client, const std::string& kind, std::uint32_t id,
                         const nlohmann::json& detail = nullptr);
    // The system ended the object under its client, which did nothing wrong (the audio server
    // restarted): the client's own later calls on it fail, and it is no leak of the client's.
    void objectLost(std::uint64_t client, const std::string& kind, std::uint32_t id,
                    const nlohmann::json& detail = nullptr);
    // Why the client may not create one more object of `kind` (it holds `limit` of them
    // already, or all clients together hold `daemonLimit`), or empty when it may.
    std::string refusalOfNewObject(std::uint64_t client, const std::string& kind, std::size_t limit,
                                   std::size_t daemonLimit = SIZE_MAX) const;
    // Tells about a live object in the report: null when the provider does not know the id.
    using DetailProvider = std::function<nlohmann::json(std::uint32_t id)>;
    void addDetailProvider(DetailProvider provider) { providers_.push_back(std::move(provider)); }
    // A member of the report beside the clients, which a service fills with its own state.
    using SectionProvider = std::function<nlohmann::json()>;
    void addSection(std::string name, SectionProvider provider) {
        sections_.emplace_back(std::move(name), std::move(provider));
    }

    // {"clients": [...], "droppedClients": N, "forgottenClients": N, ...the sections}, clients in
    // the order they connected: the newest whose own members (pid, role, name) fit the report's
    // share, droppedClients counting the rest. Each client's calls, its live objects, and its
    // destroyed, reclaimed and lost objects, are the newest that fit the report's shares
    // (droppedCalls, droppedLive, droppedDestroyed, droppedReclaimed and droppedLost count the
    // rest).
    nlohmann::json report() const;
    // Bytes of calls and ended objects kept, of all clients together.
    std::size_t keptBytes() const { return keptBytesTotal_; }

  private:
    // Records carry the order they were made in, across all clients, so that the oldest goes
    // first when the bytes of all clients pass their bound; and the bytes they count against it.
    struct ObjectRecord {
        std::string kind;
        std::uint32_t id;
        std::string detail;  // compact JSON, empty for none
        std::uint64_t order = 0;
        std::size_t bytes = 0;
    };
    struct CallRecord {
        std::string text;  // compact JSON: a quarter of the memory of the parsed value
        std::uint64_t order = 0;
    };
    struct EndedObjects {
        std::deque<ObjectRecord> kept;
        std::uint64_t dropped = 0;
    };
    struct ClientRecord {
        std::uint64_t id = 0;
        pid_t pid = 0;
        std::string role;
        std::string name;
        bool connected = true;
        std::deque<CallRecord> calls;
        std::uint64_t droppedCalls = 0;
        std::map<std::uint32_t, std::string> live;  // id -> kind
        std::map<std::string, std::size_t> liveOfKind;
        EndedObjects destroyed;
        EndedObjects reclaimed;
        EndedObjects lost;
        // The three lists of ended objects, for what treats them alike.
        std::array<EndedObjects*, 3> endedLists() { return {&destroyed, &reclaimed, &lost}; }
        std::array<const EndedObjects*, 3> endedLists() const {
            return {&destroyed, &reclaimed, &lost};
        }
        std::size_t keptBytes = 0;  // of calls and ended objects
        // The order of its oldest record as the index of oldest records holds it.
        std::uint64_t indexedOrder = noRecord;
        // The order of its oldest call or ended object, or noRecord.
        std::uint64_t oldestOrder() const;
    };
    static constexpr std::uint64_t noRecord = ~std::uint64_t{0};
    ClientRecord* find(std::uint64_t client);
    ClientRecord& record(std::uint64_t client);
    void ended(ClientRecord& entry, EndedObjects& list, const std::string& kind, std::uint32_t id,
               const nlohmann::json& detail);
    // Drops the client's oldest call or ended object; false when it keeps none.
    bool dropOldest(ClientRecord& entry);
    void dropOldestCall(ClientRecord& entry);
    void dropOldestObject(ClientRecord& entry, EndedObjects& list);
    // Drops the oldest records until the client, and all clients together, fit their budgets.
    void keepWithinBudgets(ClientRecord& entry);
    // Brings the client's place in the index of oldest records up to date, after a record was
    // added or dropped.
    void reindex(ClientRecord& entry);
    nlohmann::json liveDetail(std::uint32_t id) const;
    // How many of each client's newest calls, and of the newest objects of each of its
    // destroyed and reclaimed lists, the report shows.
    std::size_t reportedCallsPerClient(const std::vector<const ClientRecord*>& shown) const;
    std::size_t reportedEndedObjectsPerList(const std::vector<const ClientRecord*>& shown) const;
    // The clients the report shows: the newest whose own members fit their share, oldest
    // first.
    std::vector<const ClientRecord*> reportedClients() const;
    // The newest live objects of each shown client that fit their share, built newest first and
    // only as many as are shown (with the detail its providers give), oldest first.
    std::vector<std::vector<nlohmann::json>> reportedLiveObjects(
        const std::vector<const ClientRecord*>& shown) const;

    std::map<std::uint64_t, ClientRecord> clients_;
    std::map<std::string, std::size_t> liveOfKind_;  // of all clients
    // (order of its oldest record, client) of each client that keeps a record: the oldest
    // record of all clients is the first entry's.
    std::set<std::pair<std::uint64_t, std::uint64_t>> oldest_;
    std::deque<std::uint64_t> gone_;  // oldest first
    std::uint64_t forgottenClients_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::size_t keptBytesTotal_ = 0;
    std::vector<DetailProvider> providers_;
    std::vector<std::pair<std::string, SectionProvider>> sections_;
};

}  // namespace sim

// What the daemon tells about its clients: each client's calls in order and, once the
// simulated services create objects, which objects it created, destroyed, and left behind.
// Tests read it after every run to prove that a tool released what it should have.
//
// Everything it keeps is bounded (the numbers are in wire/limits.h): a daemon that serves
// thousands of clients for days keeps the newest of their records and counts the rest.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class Inspector {
  public:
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
    // Tells about a live object in the report: null when the provider does not know the id.
    using DetailProvider = std::function<nlohmann::json(std::uint32_t id)>;
    void addDetailProvider(DetailProvider provider) { providers_.push_back(std::move(provider)); }

    // {"clients": [...], "forgottenClients": N}, clients in the order they connected. Each
    // client's calls, and its destroyed and reclaimed objects, are the newest that fit the report's
    // shares (droppedCalls, droppedDestroyed and droppedReclaimed count the rest).
    nlohmann::json report() const;

  private:
    struct ObjectRecord {
        std::string kind;
        std::uint32_t id;
        nlohmann::json detail;
    };
    struct EndedObjects {
        std::deque<ObjectRecord> kept;
        std::uint64_t dropped = 0;
        void add(ObjectRecord record, std::size_t bound);
        void trim(std::size_t bound);
    };
    struct ClientRecord {
        pid_t pid = 0;
        std::string role;
        std::string name;
        bool connected = true;
        // Each call as compact JSON text: a quarter of the memory of the parsed value.
        std::deque<std::string> calls;
        std::uint64_t droppedCalls = 0;
        std::map<std::uint32_t, std::string> live;  // id -> kind
        EndedObjects destroyed;
        EndedObjects reclaimed;
    };
    ClientRecord* find(std::uint64_t client);
    ClientRecord& record(std::uint64_t client);
    nlohmann::json liveDetail(std::uint32_t id) const;
    // How many of each client's newest calls, and of the newest objects of each of its
    // destroyed and reclaimed lists, the report shows.
    std::size_t reportedCallsPerClient() const;
    std::size_t reportedEndedObjectsPerList() const;

    std::map<std::uint64_t, ClientRecord> clients_;
    std::deque<std::uint64_t> gone_;  // oldest first
    std::uint64_t forgottenClients_ = 0;
    std::vector<DetailProvider> providers_;
};

}  // namespace sim

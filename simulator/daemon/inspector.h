// What the daemon tells about its clients: each client's calls in order and, once the
// simulated services create objects, which objects it created, destroyed, and left behind.
// Tests read it after every run to prove that a tool released what it should have.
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
    // Calls kept per client; older ones are counted, not kept, so a long run cannot grow the
    // daemon without bound.
    static constexpr std::size_t maxCallsPerClient = 20000;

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

    nlohmann::json report() const;

  private:
    struct ObjectRecord {
        std::string kind;
        std::uint32_t id;
        nlohmann::json detail;
    };
    nlohmann::json liveDetail(std::uint32_t id) const;
    struct ClientRecord {
        pid_t pid = 0;
        std::string role;
        std::string name;
        bool connected = true;
        std::deque<nlohmann::json> calls;
        std::uint64_t droppedCalls = 0;
        std::map<std::uint32_t, std::string> live;  // id -> kind
        std::deque<ObjectRecord> destroyed;
        std::deque<ObjectRecord> reclaimed;
    };
    std::map<std::uint64_t, ClientRecord> clients_;
    std::vector<DetailProvider> providers_;
};

}  // namespace sim

// Property listeners of the simulated audio server. A registration names one client's event
// target; when the property changes, the client gets an event for that target and runs its
// listener on its own queue. Registrations are objects of their client for the inspection, with
// ids from the audio objects' range. Runs on the event loop's thread only.
#pragma once

#include "core_audio/names.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace sim {
class Daemon;
}

namespace sim::core_audio {

// The kind of object the inspection names.
inline constexpr const char* listenerKind = "listener";

class CoreAudioListeners {
  public:
    struct Registration {
        std::uint32_t id = 0;
        std::uint64_t client = 0;
        ObjectId object = 0;
        std::uint32_t selector = 0;
        std::uint32_t scope = 0;
        std::uint32_t element = 0;
        std::uint64_t target = 0;
    };

    explicit CoreAudioListeners(Daemon& daemon) : daemon_(daemon) {}

    // The registration's id is given by the caller.
    void add(const Registration& registration);
    // False when the client has no registration of that id.
    bool remove(std::uint64_t client, std::uint32_t id);
    // Forgets every registration of the client.
    void reclaimClient(std::uint64_t client);
    // Ends the registrations on objects that `exists` denies (the server restarted under them):
    // they are never called again.
    void loseUnless(const std::function<bool(ObjectId object)>& exists);

    // What the inspection shows of a registration; null for an id that is none.
    nlohmann::json detail(std::uint32_t id) const;

    // Tells every registration on (object, selector) that the property changed.
    void fire(ObjectId object, std::uint32_t selector);

  private:
    using Property = std::pair<ObjectId, std::uint32_t>;
    void index(const Registration& registration);
    void unindex(const Registration& registration);

    Daemon& daemon_;
    std::map<std::uint32_t, Registration> registrations_;
    // The ids of the registrations on each (object, selector), the wildcard selector its own:
    // a change costs the registrations of its property, not a walk over every client's.
    std::map<Property, std::set<std::uint32_t>> byProperty_;
};

}  // namespace sim::core_audio

/*
 * Keeps the property listeners of all clients in one table by registration id and sends an event
 * to those that match a change. The table is shared across clients, so removal checks the owner as
 * well as the id. Events go out through the daemon, which defers its handling of a closed client,
 * so a failed send does not run the gone observers in the middle of a round.
 */
#include "core_audio_listeners.h"

#include "daemon.h"

namespace sim::ca {

void CoreAudioListeners::add(const Registration& registration) {
    registrations_.emplace(registration.id, registration);
}

bool CoreAudioListeners::remove(std::uint64_t client, std::uint32_t id) {
    auto found = registrations_.find(id);
    // An unknown id and another client's id give the same answer, and neither changes the table.
    if (found == registrations_.end() || found->second.client != client) {
        return false;
    }
    registrations_.erase(found);
    return true;
}

std::vector<CoreAudioListeners::Registration> CoreAudioListeners::removeClient(
    std::uint64_t client) {
    std::vector<Registration> removed;
    std::erase_if(registrations_, [&](const auto& entry) {
        if (entry.second.client != client) {
            return false;
        }
        // Copied out before erase_if drops the entry, so the caller still has what was registered.
        removed.push_back(entry.second);
        return true;
    });
    return removed;
}

void CoreAudioListeners::fire(ObjectId object, std::uint32_t selector) {
    for (const auto& [id, registration] : registrations_) {
        // The object must match exactly, while a wildcard registration takes every selector. Scope
        // and element are not compared, only echoed from the registration; the event names the
        // selector that changed, not the wildcard.
        if (registration.object != object ||
            (registration.selector != selector && registration.selector != selectorWildcard)) {
            continue;
        }
        // Change events are never dropped: a listener that misses one would keep a stale
        // view for good.
        daemon_.sendEvent(registration.client, {{"event", "ca.changed"},
                                                {"target", registration.target},
                                                {"object", object},
                                                {"selector", selector},
                                                {"scope", registration.scope},
                                                {"element", registration.element}});
    }
}

}  // namespace sim::ca

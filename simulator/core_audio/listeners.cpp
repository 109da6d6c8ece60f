#include "core_audio/listeners.h"

#include "daemon/daemon.h"
#include "wire/core_audio_protocol.h"

namespace sim::ca {

void CoreAudioListeners::add(const Registration& registration) {
    registrations_.emplace(registration.id, registration);
}

bool CoreAudioListeners::remove(std::uint64_t client, std::uint32_t id) {
    auto found = registrations_.find(id);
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
        removed.push_back(entry.second);
        return true;
    });
    return removed;
}

void CoreAudioListeners::fire(ObjectId object, std::uint32_t selector) {
    for (const auto& [id, registration] : registrations_) {
        if (registration.object != object ||
            (registration.selector != selector &&
             registration.selector != kAudioObjectPropertySelectorWildcard)) {
            continue;
        }
        // Change events are never dropped: a listener that misses one would keep a stale
        // view for good.
        const wire::ca::PropertyChanged change{
            registration.target, {object, selector, registration.scope, registration.element}};
        daemon_.sendEvent(registration.client, wire::ca::toJson(change));
    }
}

}  // namespace sim::ca

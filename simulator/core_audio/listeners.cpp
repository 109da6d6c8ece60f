#include "core_audio/listeners.h"

#include "daemon/daemon.h"
#include "wire/core_audio_protocol.h"

#include <vector>

namespace sim::ca {
void CoreAudioListeners::add(const Registration& registration) {
    registrations_.emplace(registration.id, registration);
    daemon_.inspector().objectCreated(registration.client, listenerKind, registration.id);
}

bool CoreAudioListeners::remove(std::uint64_t client, std::uint32_t id) {
    auto found = registrations_.find(id);
    if (found == registrations_.end() || found->second.client != client) {
        return false;
    }
    const nlohmann::json last = detail(id);
    registrations_.erase(found);
    daemon_.inspector().objectDestroyed(client, listenerKind, id, last);
    return true;
}

void CoreAudioListeners::reclaimClient(std::uint64_t client) {
    std::vector<std::uint32_t> reclaimed;
    std::erase_if(registrations_, [&](const auto& entry) {
        if (entry.second.client != client) {
            return false;
        }
        reclaimed.push_back(entry.first);
        return true;
    });
    for (const std::uint32_t id : reclaimed) {
        daemon_.inspector().objectReclaimed(client, listenerKind, id);
    }
}

void CoreAudioListeners::loseUnless(const std::function<bool(ObjectId object)>& exists) {
    std::vector<std::pair<std::uint32_t, Registration>> lost;
    std::erase_if(registrations_, [&](const auto& entry) {
        if (exists(entry.second.object)) {
            return false;
        }
        lost.emplace_back(entry.first, entry.second);
        return true;
    });
    for (const auto& [id, registration] : lost) {
        daemon_.inspector().objectLost(
            registration.client, listenerKind, id,
            {{"object", registration.object},
             {"selector", platform::fourCharCodeText(registration.selector)}});
    }
}

nlohmann::json CoreAudioListeners::detail(std::uint32_t id) const {
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) {
        return nullptr;
    }
    return {{"object", found->second.object},
            {"selector", platform::fourCharCodeText(found->second.selector)}};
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

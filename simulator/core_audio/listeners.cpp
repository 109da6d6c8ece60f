/*
 * Keeps each registration in registrations_ and its id in byProperty_, the index that fire() looks
 * up. Both must change together: an id left only in the index would make the at() in fire() throw.
 * The inspector hears of each beginning and end, and the way a registration ends (removed by its
 * client, reclaimed with it, or lost with its object) decides which call it gets.
 */
#include "core_audio/listeners.h"

#include "daemon/daemon.h"
#include "wire/core_audio_protocol.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sim::core_audio {

void CoreAudioListeners::index(const Registration& registration) {
    byProperty_[{registration.object, registration.selector}].insert(registration.id);
}

void CoreAudioListeners::unindex(const Registration& registration) {
    const auto found = byProperty_.find({registration.object, registration.selector});
    if (found != byProperty_.end()) {
        found->second.erase(registration.id);
        // Empty sets are dropped, so the index holds only properties that someone listens to.
        if (found->second.empty()) {
            byProperty_.erase(found);
        }
    }
}

void CoreAudioListeners::add(const Registration& registration) {
    // The id must be unused: emplace leaves an entry that is already there as it is.
    registrations_.emplace(registration.id, registration);
    index(registration);
    daemon_.inspector().objectCreated(registration.client, listenerKind, registration.id);
}

bool CoreAudioListeners::remove(std::uint64_t client, std::uint32_t id) {
    auto found = registrations_.find(id);
    if (found == registrations_.end() || found->second.client != client) {
        return false;
    }
    // Read before the erasure, because detail() answers null once the registration is gone.
    const nlohmann::json last = detail(id);
    unindex(found->second);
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
        // Only the id is kept, since the entry is destroyed once the predicate returns true. The
        // inspector is told after the walk, when both tables are up to date.
        reclaimed.push_back(entry.first);
        unindex(entry.second);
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
        // Copied whole, because the report below needs client, object and selector after the entry
        // is gone.
        lost.emplace_back(entry.first, entry.second);
        unindex(entry.second);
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
    // The registrations of the selector and of the wildcard, in the order they were made.
    std::vector<std::uint32_t> ids;
    const auto add = [&](std::uint32_t on) {
        if (const auto found = byProperty_.find({object, on}); found != byProperty_.end()) {
            ids.insert(ids.end(), found->second.begin(), found->second.end());
        }
    };
    add(selector);
    const auto selectorCount = static_cast<std::ptrdiff_t>(ids.size());
    // A change of the wildcard selector itself has its listeners already; adding them again would
    // send each event twice.
    if (selector != kAudioObjectPropertySelectorWildcard) {
        add(kAudioObjectPropertySelectorWildcard);
    }
    // Both halves come from sets and so are sorted by id, as the merge requires. Ids 12 and 30 on
    // the selector and 20 on the wildcard give 12, 20, 30.
    std::inplace_merge(ids.begin(), ids.begin() + selectorCount, ids.end());
    for (const std::uint32_t id : ids) {
        // The event names the selector that changed, even to a wildcard registration, but the
        // scope and element are those the client registered with.
        const Registration& registration = registrations_.at(id);
        // Change events are never dropped: a listener that misses one would keep a stale
        // view for good.
        const wire::core_audio::PropertyChanged change{
            registration.target, {object, selector, registration.scope, registration.element}};
        daemon_.sendEvent(registration.client, wire::core_audio::toJson(change));
    }
}

}  // namespace sim::core_audio

// Property listeners. Each registration has an event target of its own on the simulator
// connection; the audio server sends a change event to that target, the receiver thread posts
// the listener to the registration's queue, and the listener runs there. Removal stops every
// later call: a posted call that has not started when Remove returns does nothing.
#include "core_audio_wire.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace coreaudio {
namespace {

struct Registration {
    AudioObjectID object = 0;
    AudioObjectPropertyAddress address;
    dispatch::QueuePtr queue;
    AudioObjectPropertyListenerBlock listener;
    std::uint64_t target = 0;
    std::uint32_t serverId = 0;

    std::mutex mutex;
    bool active = true;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
};

Registry& registry() {
    // Never destroyed: queues may still run listeners while the process exits.
    static auto* instance = new Registry();
    return *instance;
}

bool sameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// Runs on the simulator connection's receiver thread; only posts.
void deliver(const std::shared_ptr<Registration>& registration) {
    dispatch::async(registration->queue, [registration] {
        // Runs on the registration's queue.
        {
            std::lock_guard lock(registration->mutex);
            if (!registration->active) {
                return;
            }
        }
        (*registration->listener)(1, &registration->address);
    });
}

}  // namespace

OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             const dispatch::QueuePtr& queue,
                                             const AudioObjectPropertyListenerBlock& listener) {
    if (address == nullptr || !queue || !listener || !*listener) {
        return kAudioHardwareIllegalOperationError;
    }
    auto registration = std::make_shared<Registration>();
    registration->object = object;
    registration->address = *address;
    registration->queue = queue;
    registration->listener = listener;
    auto& client = platform_sim::SimClient::shared();
    registration->target = client.addEventHandler(
        [registration](const nlohmann::json&, std::string) { deliver(registration); });
    nlohmann::json args = wire::addressArgs(object, *address);
    args["target"] = registration->target;
    const auto reply = wire::call("ca.addListener", std::move(args));
    if (reply.status != kAudioHardwareNoError) {
        client.removeEventHandler(registration->target);
        return reply.status;
    }
    registration->serverId = reply.result.value("id", 0u);
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.registrations.push_back(std::move(registration));
    return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                const dispatch::QueuePtr& queue,
                                                const AudioObjectPropertyListenerBlock& listener) {
    if (address == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    std::shared_ptr<Registration> registration;
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        const auto found = std::find_if(
            all.registrations.begin(), all.registrations.end(), [&](const auto& candidate) {
                return candidate->object == object && sameAddress(candidate->address, *address) &&
                       candidate->queue == queue && candidate->listener == listener;
            });
        if (found == all.registrations.end()) {
            return kAudioHardwareIllegalOperationError;
        }
        registration = *found;
        all.registrations.erase(found);
    }
    {
        std::lock_guard lock(registration->mutex);
        registration->active = false;
    }
    platform_sim::SimClient::shared().removeEventHandler(registration->target);
    return wire::call("ca.removeListener", {{"id", registration->serverId},
                                            {"object", object},
                                            {"selector", address->mSelector}})
        .status;
}

}  // namespace coreaudio

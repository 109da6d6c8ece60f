// Property listeners. Each registration is a queued event target of its own on the simulator
// connection: the audio server sends a change event to it, and the listener runs on the
// registration's queue. Removal closes the target, so no call starts after Remove returns.
#include "connection/queued_event_target.h"
#include "core_audio/audio_server.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace coreaudio {
namespace {

namespace protocol = server::protocol;

struct Registration {
    AudioObjectID object = 0;
    AudioObjectPropertyAddress address;
    dispatch::QueuePtr queue;
    AudioObjectPropertyListenerBlock listener;
    std::shared_ptr<simulated::QueuedEventTarget> target;
    std::uint32_t serverId = 0;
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
    // The listener is told the address it was registered for, as Core Audio does.
    registration->target = simulated::QueuedEventTarget::make(
        queue, [listener, registered = *address](const nlohmann::json&, std::string&) {
            // Runs on the registration's queue.
            (*listener)(1, &registered);
        });
    nlohmann::json args = toJson(
        protocol::PropertyAddress{object, address->mSelector, address->mScope, address->mElement});
    args[protocol::member::target] = registration->target->id();
    const auto reply = server::call(protocol::op::addListener, std::move(args));
    if (reply.status != kAudioHardwareNoError) {
        registration->target->close();
        return reply.status;
    }
    registration->serverId = reply.result.value(protocol::member::id, 0U);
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
    registration->target->close();
    // The address travels too, so that the server's call log tells which listener went.
    nlohmann::json args = toJson(
        protocol::PropertyAddress{object, address->mSelector, address->mScope, address->mElement});
    args[protocol::member::id] = registration->serverId;
    return server::call(protocol::op::removeListener, std::move(args)).status;
}

}  // namespace coreaudio

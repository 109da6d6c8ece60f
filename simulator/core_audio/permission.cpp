/*
 * Lets a request that needs system audio proceed, fails it, or holds it until the simulated user
 * answers. One prompt serves all held requests. Its answer is written into the world, and
 * worldChanged must then run to send the held requests through gate again.
 */
#include "core_audio/permission.h"

#include "core_audio/names.h"

#include <chrono>

namespace sim::ca {

bool CoreAudioPermission::granted() const {
    return daemon_.world().audio().systemAudio.state == PermissionSpec::State::granted;
}

void CoreAudioPermission::gate(const Request& request, Proceed proceed) {
    switch (daemon_.world().audio().systemAudio.state) {
        case PermissionSpec::State::granted:
            proceed(request);
            return;
        case PermissionSpec::State::denied:
            request.fail(kAudioDevicePermissionsError,
                         "the user does not allow recording system audio");
            return;
        case PermissionSpec::State::ask:
            break;
    }
    pending_.emplace_back(request, std::move(proceed));
    if (!prompt_) {
        startPrompt();
    }
}

void CoreAudioPermission::startPrompt() {
    // This copy fixes the answer the timer will give and lets worldChanged tell whether the
    // permission has changed since.
    promptFor_ = daemon_.world().audio().systemAudio;
    if (promptFor_.answer == PermissionSpec::Answer::never) {
        prompt_ = 0;  // a prompt is on screen, but no timer will answer it
        return;
    }
    prompt_ = daemon_.loop().after(std::chrono::milliseconds(promptFor_.afterMs), [this] {
        // Cleared before the merge, so that worldChanged finds no prompt to cancel and goes on to
        // settle the held requests.
        prompt_.reset();
        // The answer is remembered, as the system remembers it: later reads need no prompt.
        const bool allow = promptFor_.answer == PermissionSpec::Answer::allow;
        std::string error;
        daemon_.world().merge({{"permissions", {{"systemAudio", allow ? "granted" : "denied"}}}},
                              error);
    });
}

void CoreAudioPermission::worldChanged() {
    const PermissionSpec& now = daemon_.world().audio().systemAudio;
    // An unrelated world change must not restart the wait: with afterMs at 2000, one that comes
    // after 1500 ms leaves 500 to go.
    if (prompt_ && now == promptFor_) {
        return;
    }
    if (prompt_) {
        daemon_.loop().cancel(*prompt_);
        prompt_.reset();
    }
    if (now.state != PermissionSpec::State::ask) {
        settle();
    } else if (!pending_.empty()) {
        startPrompt();
    }
}

void CoreAudioPermission::settle() {
    // Moved out first, because gate may append to pending_ while this loop runs.
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& [request, proceed] : waiting) {
        gate(request, std::move(proceed));
    }
}

void CoreAudioPermission::clientGone(std::uint64_t client) {
    // The prompt stays up even if no request is left, and its answer still reaches the world.
    std::erase_if(pending_, [client](const auto& entry) { return entry.first.client == client; });
}

}  // namespace sim::ca

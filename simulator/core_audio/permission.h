// The permission to record system audio, as the simulated user answers it. Reads and writes of
// a tap's description go through the gate: with the permission granted they run at once, with
// it denied they fail, and while it is still to be asked they wait for the scripted answer
// like a prompt on screen, after afterMs or never. The wait is a deferred reply, never a block
// of the event loop. Runs on the event loop's thread only.
#pragma once

#include "daemon/daemon.h"
#include "world/audio_world.h"

#include <functional>
#include <optional>
#include <vector>

namespace sim::ca {

class CoreAudioPermission {
  public:
    using Proceed = std::function<void(const Request&)>;

    explicit CoreAudioPermission(Daemon& daemon) : daemon_(daemon) {}

    // Runs `proceed` with the request once the permission is granted (now or when the prompt
    // is answered); answers the request with the denial status otherwise.
    void gate(const Request& request, Proceed proceed);
    bool granted() const;

    // Called after every accepted change of the world: a changed permission settles or
    // restarts the prompt.
    void worldChanged();
    // Requests of a client that has gone are forgotten.
    void clientGone(std::uint64_t client);
    // Requests waiting for the user's answer, for the inspection.
    std::size_t waiting() const { return pending_.size(); }

  private:
    void settle();
    void startPrompt();

    Daemon& daemon_;
    std::vector<std::pair<Request, Proceed>> pending_;
    std::optional<EventLoop::TimerId> prompt_;
    PermissionSpec promptFor_;
};

}  // namespace sim::ca

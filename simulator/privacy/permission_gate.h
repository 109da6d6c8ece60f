// One permission of the privacy database, as the simulated user answers it. The requests a
// service guards with it run at once while it is granted, fail while it is denied, and while it
// is still to be asked wait for the scripted answer like a prompt on screen, after afterMs or
// never. The wait is a deferred reply, never a block of the event loop. The answer is written
// back into the world, as the system remembers it. Each service that needs a permission owns a
// gate over its own entry of the world's "permissions". Runs on the event loop's thread only.
#pragma once

#include "daemon/daemon.h"
#include "world/permission_spec.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class PermissionGate {
  public:
    using Proceed = std::function<void(const Request&)>;
    // Which permission of the world the gate reads.
    using Reader = std::function<const PermissionSpec&(const World&)>;
    // Answers a request that the permission refuses, in the service's own words.
    using Deny = std::function<void(const Request&)>;

    // `worldKey` names the permission under the world's "permissions", where a prompt's answer
    // is remembered.
    PermissionGate(Daemon& daemon, std::string worldKey, Reader read, Deny deny)
        : daemon_(daemon),
          worldKey_(std::move(worldKey)),
          read_(std::move(read)),
          deny_(std::move(deny)) {}

    // Runs `proceed` with the request once the permission is granted (now or when the prompt
    // is answered); answers the request with the denial otherwise.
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
    const PermissionSpec& current() const { return read_(daemon_.world()); }
    void settle();
    void startPrompt();

    Daemon& daemon_;
    std::string worldKey_;
    Reader read_;
    Deny deny_;
    std::vector<std::pair<Request, Proceed>> pending_;
    // What each client has in pending_: its requests, and the bytes they keep.
    struct Waiting {
        std::size_t requests = 0;
        std::size_t bytes = 0;
    };
    std::map<std::uint64_t, Waiting> waitingOf_;
    std::optional<EventLoop::TimerId> prompt_;
    PermissionSpec promptFor_;
};

}  // namespace sim

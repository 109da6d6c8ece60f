// Running applications on Linux: the simulated window server's list, kept in the world.
#include "platform/app_kit.h"

#include "connection/daemon_client.h"
#include "wire/app_kit_protocol.h"

namespace appkit {

// Looks the process up by asking the simulation's daemon, one call for each request, with nothing
// cached here. Null covers both a call that failed and a reply that yields no application, so
// callers can't tell the two apart.
RunningApplicationPtr runningApplicationWithProcessIdentifier(pid_t processIdentifier) {
    namespace protocol = wire::appkit;
    const auto reply = simulated::DaemonClient::shared().call(protocol::runningApplication,
                                                              {{protocol::pid, processIdentifier}});
    if (reply.status != 0) {
        return nullptr;
    }
    auto application = protocol::runningApplicationFromJson(reply.result);
    if (!application) {
        return nullptr;
    }
    // The identifier is the one asked for, not one read from the reply; only the bundle identifier
    // and name come from there.
    return std::make_shared<const RunningApplication>(
        processIdentifier, std::move(application->bundleId), std::move(application->name));
}

}  // namespace appkit

// The OS version and the host clock's timebase, from the world.
#include "daemon/daemon.h"
#include "daemon/services.h"
#include "wire/darwin_protocol.h"
#include "wire/protocol.h"

namespace sim {

// Both handlers keep a reference to the daemon, which must outlive them, and ask for its world at
// each request, so a world loaded later shows in the next reply.
void registerDarwinService(Daemon& daemon) {
    daemon.handle(wire::darwin::osVersion, [&daemon](const Request& request) {
        request.reply(wire::statusOk, {{wire::darwin::text, daemon.world().osVersion()}});
    });
    daemon.handle(wire::darwin::timebase, [&daemon](const Request& request) {
        const Timebase timebase = daemon.world().hostTimebase();
        request.reply(wire::statusOk, {{wire::darwin::numer, timebase.numer},
                                       {wire::darwin::denom, timebase.denom}});
    });
}

}  // namespace sim

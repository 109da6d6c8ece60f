/*
 * Registers two handlers that reply at once from the daemon's world: the OS version as text, and
 * the host timebase as a numerator and denominator.
 */
#include "../wire/protocol.h"
#include "daemon.h"
#include "services.h"

namespace sim {

void registerDarwinService(Daemon& daemon) {
    daemon.handle("darwin.osVersion", [&daemon](const Request& request) {
        request.reply(wire::statusOk, {{"text", daemon.world().osVersion()}});
    });
    daemon.handle("darwin.timebase", [&daemon](const Request& request) {
        const Timebase timebase = daemon.world().hostTimebase();
        request.reply(wire::statusOk, {{"numer", timebase.numer}, {"denom", timebase.denom}});
    });
}

}  // namespace sim

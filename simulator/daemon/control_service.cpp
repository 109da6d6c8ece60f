/*
 * Registers the operations that show, load and merge the simulated world, report what the
 * inspector has seen and start scripted actions. A handler reads its arguments with at(), which
 * throws when one is missing; Daemon::dispatch catches that and answers statusBadArguments, so no
 * handler checks for it. Load and merge pass on the world's own error text when it rejects the
 * document.
 */
#include "../wire/protocol.h"
#include "daemon.h"
#include "services.h"

namespace sim {

void registerControlService(Daemon& daemon) {
    daemon.handle("ping", [](const Request& request) { request.reply(wire::statusOk); });
    daemon.handle("world.show", [&daemon](const Request& request) {
        request.reply(wire::statusOk, daemon.world().document());
    });
    daemon.handle("world.load", [&daemon](const Request& request) {
        std::string error;
        if (!daemon.world().load(request.args.at("world"), error)) {
            request.fail(wire::statusRejected, error);
            return;
        }
        request.reply(wire::statusOk);
    });
    daemon.handle("world.merge", [&daemon](const Request& request) {
        std::string error;
        if (!daemon.world().merge(request.args.at("patch"), error)) {
            request.fail(wire::statusRejected, error);
            return;
        }
        request.reply(wire::statusOk);
    });
    daemon.handle("inspect", [&daemon](const Request& request) {
        request.reply(wire::statusOk, daemon.inspector().report());
    });
    // Scripted changes of the world ("the default output device changed", "kill this
    // device"): each service registers its actions as "action:NAME".
    daemon.handle("do", [&daemon](const Request& request) {
        // The copy keeps the client and id of the request, so the action's reply answers the
        // original call. An action "x" is looked up as "action:x", and without "args" it gets an
        // empty object rather than null.
        Request action = request;
        action.op = "action:" + request.args.at("action").get<std::string>();
        action.args = request.args.value("args", nlohmann::json::object());
        daemon.dispatchAction(action);
    });
}

}  // namespace sim

/*
 * Puts the control operations on the daemon, one handler each. A world that is loaded or merged is
 * answered with the error text when it is refused. An action is not carried out here: the request
 * is rewritten into the action's own operation and dispatched, so the handler that a service
 * registered for it does the work and replies.
 */
#include "control/action_list.h"
#include "daemon/daemon.h"
#include "daemon/services.h"
#include "wire/control_protocol.h"
#include "wire/protocol.h"
#include "world/world_keys.h"

#include <algorithm>

namespace sim {

void registerControlService(Daemon& daemon) {
    daemon.handle(wire::control::ping,
                  [](const Request& request) { request.reply(wire::statusOk); });
    daemon.handle(wire::control::worldShow, [&daemon](const Request& request) {
        request.reply(wire::statusOk, daemon.world().document());
    });
    daemon.handle(wire::control::worldLoad, [&daemon](const Request& request) {
        std::string error;
        // at() throws when "world" is left out, so the present world is not touched then.
        if (!daemon.world().load(request.args.at("world"), error)) {
            request.fail(wire::statusRejected, error);
            return;
        }
        request.reply(wire::statusOk);
    });
    daemon.handle(wire::control::worldMerge, [&daemon](const Request& request) {
        std::string error;
        if (!daemon.world().merge(request.args.at("patch"), error)) {
            request.fail(wire::statusRejected, error);
            return;
        }
        request.reply(wire::statusOk);
    });
    daemon.handle(wire::control::inspect, [&daemon](const Request& request) {
        request.reply(wire::statusOk, daemon.inspector().report());
    });
    // Scripted changes of the world ("the default output device changed", "kill this
    // device"): each service registers its actions as "action:NAME".
    daemon.handle(wire::control::doAction, [&daemon](const Request& request) {
        // A copy is rewritten because the handler holds the request as const; whatever else the
        // request carries goes along with it. The action "sleep" gets the prefix put before it and
        // becomes the operation of that name.
        Request action = request;
        const auto name = request.args.at("action").get<std::string>();
        action.op = wire::control::actionPrefix + name;
        action.args = request.args.value("args", nlohmann::json::object());
        const auto operations = daemon.operations();
        // What counts is what is registered; actionList() only feeds the suggestion and the text
        // of the refusal.
        if (std::find(operations.begin(), operations.end(), action.op) == operations.end()) {
            std::vector<std::string> names;
            for (const auto& known : actionList()) {
                names.emplace_back(known.name);
            }
            const std::string nearest = nearestName(name, names);
            request.fail(wire::statusUnknownOperation,
                         "unknown action " + name +
                             (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
                             "\nthe actions are:\n" +
                             actionListText().substr(0, actionListText().size() - 1));
            return;
        }
        daemon.dispatch(action);
    });
}

}  // namespace sim

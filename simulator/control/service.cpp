#include "daemon/daemon.h"
#include "daemon/services.h"
#include "wire/control_protocol.h"
#include "wire/protocol.h"

namespace sim {

void registerControlService(Daemon& daemon) {
    daemon.handle(wire::control::ping,
                  [](const Request& request) { request.reply(wire::statusOk); });
    daemon.handle(wire::control::worldShow, [&daemon](const Request& request) {
        request.reply(wire::statusOk, daemon.world().document());
    });
    daemon.handle(wire::control::worldLoad, [&daemon](const Request& request) {
        std::string error;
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
        Request action = request;
        action.op = wire::control::actionPrefix + request.args.at("action").get<std::string>();
        action.args = request.args.value("args", nlohmann::json::object());
        daemon.dispatchAction(action);
    });
}

}  // namespace sim

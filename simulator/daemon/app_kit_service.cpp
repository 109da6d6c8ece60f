// The window server's list of running applications: which process is an application, with its
// bundle identifier and display name, as the world lists them.
#include "../wire/protocol.h"
#include "daemon.h"
#include "services.h"

namespace sim {

void registerAppKitService(Daemon& daemon) {
    daemon.handle(
        "app.runningApplication",
        [&daemon](const Request& request) {
            const auto pid = request.args.at("pid").get<std::int32_t>();
            const ApplicationSpec* application = daemon.world().audio().application(pid);
            if (application == nullptr) {
                request.reply(wire::statusOk, {{"found", false}});
                return;
            }
            auto optionalText = [](const std::optional<std::string>& text) {
                return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
            };
            request.reply(wire::statusOk, {{"found", true},
                                           {"bundleId", optionalText(application->bundleId)},
                                           {"name", optionalText(application->name)}});
        },
        /*logArguments=*/true);
}

}  // namespace sim

// The window server's list of running applications: which process is an application, with its
// bundle identifier and display name, as the world lists them.
#include "daemon/daemon.h"
#include "daemon/services.h"
#include "wire/app_kit_protocol.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"

namespace sim {

void registerAppKitService(Daemon& daemon) {
    daemon.handle(
        wire::appkit::runningApplication,
        [&daemon](const Request& request) {
            const auto pid = wire::integerMember<std::int32_t>(request.args, wire::appkit::pid);
            std::optional<wire::appkit::RunningApplication> answer;
            if (const ApplicationSpec* application = daemon.world().audio().application(pid)) {
                answer = wire::appkit::RunningApplication{application->bundleId, application->name};
            }
            request.reply(wire::statusOk, wire::appkit::toJson(answer));
        },
        /*logArguments=*/true);
}

}  // namespace sim

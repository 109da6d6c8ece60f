/*
 * Sets up a daemon by handing it to each service's register function in turn.
 */
#include "daemon/services.h"

namespace sim {

void registerAllServices(Daemon& daemon) {
    registerControlService(daemon);
    registerDarwinService(daemon);
    registerCoreAudioService(daemon);
    registerAppKitService(daemon);
    registerScreenCaptureService(daemon);
}

}  // namespace sim

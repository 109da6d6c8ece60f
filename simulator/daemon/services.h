// Each simulated service registers the operations it answers with the daemon. A daemon that
// serves the tools registers them all, through registerAllServices.
#pragma once

namespace sim {

class Daemon;

// ping, world.show, world.load, world.merge, inspect, do (actions registered as "action:NAME").
void registerControlService(Daemon& daemon);
// The OS version and the host clock's timebase.
void registerDarwinService(Daemon& daemon);
// The audio server: Core Audio properties, taps, aggregate devices, IO, listeners ("ca.*").
void registerCoreAudioService(Daemon& daemon);
// The running applications of the window server ("app.*").
void registerAppKitService(Daemon& daemon);
// The screen-capture service: shareable content and audio streams ("sc.*").
void registerScreenCaptureService(Daemon& daemon);

// Every service above, the control service first.
void registerAllServices(Daemon& daemon);

}  // namespace sim

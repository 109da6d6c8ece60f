// Each simulated service registers the operations it answers with the daemon.
#pragma once

namespace sim {

class Daemon;

// ping, world.show, world.load, world.merge, inspect, do (actions registered as "action:NAME").
void registerControlService(Daemon& daemon);
// The OS version and the host clock's timebase.
void registerDarwinService(Daemon& daemon);

}  // namespace sim

// What the wire to the simulator accepts, in one place: the bounds both ends of a connection
// apply to what they read (a message, the nesting of its JSON, a list of processes) and the
// audio a client's platform layer queues. The daemon's own bounds on what it keeps for its
// clients are the simulator's (simulator/daemon/limits.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wire::limits {

// One message on the wire, length prefixes excluded. Large enough for a second of 8-channel
// float audio, small enough that a corrupt length cannot make a peer allocate without bound.
inline constexpr std::uint32_t maxMessageBytes = 4u << 20;

// Arrays and objects inside one another, in any JSON text the simulator parses (a message
// header, a world file, a merge). Checked before the parser runs, whose recursion would
// otherwise overflow the stack; real headers and worlds nest fewer than ten levels.
inline constexpr std::size_t maxJsonDepth = 64;

// Audio the platform layer of a client holds for a busy IO proc or stream output: deliveries
// queue behind a slow block up to this much audio, and only past it are they dropped, counted
// and reported back to the daemon.
inline constexpr std::chrono::milliseconds maxQueuedClientAudio{500};

// Processes in one list of a tap's description or of a stream's excluded applications. The
// simulated world holds no more processes than this, so a longer list cannot matter.
inline constexpr std::size_t maxListedProcesses = 4096;

}  // namespace wire::limits

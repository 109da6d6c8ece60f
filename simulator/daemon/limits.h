// What the simulator accepts from its clients and how much it keeps for them, in one place. Any
// client may be broken or hostile; each of these bounds keeps one of them from crashing,
// freezing or swelling the daemon that every other client shares. The daemon refuses what goes
// past a bound with a message that names the bound. The bounds of the wire itself are in
// wire/limits.h, included here.
#pragma once

#include "wire/limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim::limits {

// The wire's own bounds, named here too so that the daemon's code reads every bound from one
// namespace.
using wire::limits::maxJsonDepth;
using wire::limits::maxListedProcesses;
using wire::limits::maxMessageBytes;
using wire::limits::maxQueuedClientAudio;

// The world document as JSON text. A world of a thousand processes takes about 100 KiB; the
// bound keeps `world.show` well inside one message.
inline constexpr std::size_t maxWorldBytes = 1u << 20;

// One sound file, and the samples of all the sound files that one world names, read as 32-bit
// floats. Only regular files are read: a FIFO or a device would block the daemon or never end.
inline constexpr std::size_t maxSoundFileBytes = 64u << 20;
inline constexpr std::size_t maxSoundSampleBytesTotal = 256u << 20;

// Unsent output: a client that stops reading may hold this much; past it, events that can be
// dropped are dropped, and anything else closes that client. Across all clients the daemon holds
// at most maxPendingOutputBytesTotal; past it, the client with the most unsent output is closed.
inline constexpr std::size_t maxPendingOutputBytesPerClient = 8u << 20;
inline constexpr std::size_t droppableEventLimitBytes = 256u << 10;
inline constexpr std::size_t maxPendingOutputBytesTotal = 64u << 20;

// The inspection. Calls kept per client (older ones are counted, not kept); objects kept per
// client in its destroyed and in its reclaimed list (older ones are counted). Of the clients
// that have gone, the newest keep their calls; older ones keep only the newest few of their
// ended objects; past maxGoneClients the oldest are forgotten and counted.
inline constexpr std::size_t maxCallsPerClient = 20000;
inline constexpr std::size_t maxEndedObjectsPerClient = 1000;
inline constexpr std::size_t maxGoneClientsWithCalls = 16;
inline constexpr std::size_t maxEndedObjectsPerOldGoneClient = 16;
inline constexpr std::size_t maxGoneClients = 256;
// The inspection's reply shows the newest clients whose own members (pid, role, name and
// counters) fit together in maxReportedClientBytes of JSON text; of those, the newest calls of
// each client that fit together in maxReportedCallBytes, and the newest ended objects and live
// objects likewise. The shares leave room for the services' sections, so that the reply fits
// in a message.
inline constexpr std::size_t maxReportedClientBytes = 512u << 10;
inline constexpr std::size_t maxReportedCallBytes = 1536u << 10;
inline constexpr std::size_t maxReportedEndedObjectBytes = 768u << 10;
// The live objects of each client, newest first, likewise; the rest are counted in droppedLive.
inline constexpr std::size_t maxReportedLiveObjectBytes = 768u << 10;

// The inspection's memory. Each client's calls and ended objects together take at most
// maxInspectionBytesPerClient, and those of all clients maxInspectionBytesTotal; past either,
// the oldest records go first and are counted. A call whose arguments take more than
// maxKeptArgumentBytes of JSON keeps only a note of their size.
inline constexpr std::size_t maxInspectionBytesPerClient = 8u << 20;
inline constexpr std::size_t maxInspectionBytesTotal = 64u << 20;
inline constexpr std::size_t maxKeptArgumentBytes = 64u << 10;

// Audio a late clock still owes: a daemon that wakes late delivers the cycles it missed back to
// back, each with its own time stamps, as long as they were due at most this long ago; older
// ones are skipped and counted. Together with the client's own bound (maxQueuedClientAudio), this
// is how late the audio may be before any of it is lost.
inline constexpr std::chrono::milliseconds maxClockCatchUp{500};

// What a client says of itself in its hello: its role and its name, in bytes of UTF-8 each.
inline constexpr std::size_t maxHelloFieldBytes = 256;

// Live objects one client may hold: listeners (a monitor may listen to every process), and of
// each other kind (taps, aggregate devices, IO procs, streams) far more than any tool uses. With
// the sounding processes' bound this keeps one client's IO within a fraction of the loop's time:
// every stream or IO proc mixes each sounding process in every buffer.
inline constexpr std::size_t maxListenersPerClient = 4096;
inline constexpr std::size_t maxObjectsOfAKindPerClient = 16;
// Listeners of all clients together: sixteen clients' worth, each registration a few hundred
// bytes of the daemon's memory.
inline constexpr std::size_t maxListenersTotal = 16 * maxListenersPerClient;

// The audio all clients may run at once: IO procs and streams that run, and the loop's time
// their mixes take each second, weighed when each starts (daemon/audio_load.h says how). Four
// fifths of the loop's time may go to mixing: a hundred tools capturing at 48 kHz fit, and
// requests and the clocks keep their pace. One client may take a quarter of that, so that no
// client takes it all, and a tool with two IO procs on cycles of 16 frames at 48 kHz (the
// shortest a world may ask for) still fits.
inline constexpr std::size_t maxRunningAudioTotal = 256;
inline constexpr std::uint64_t maxMixWorkPerSecondTotal = 800'000'000;  // nanoseconds
inline constexpr std::uint64_t maxMixWorkPerSecondPerClient = maxMixWorkPerSecondTotal / 4;

// Text that a client's taps and aggregate devices keep (their names, uuids and uids), in
// bytes, of all of one client's objects together. A uuid takes 36 bytes; a name rarely 100.
inline constexpr std::size_t maxObjectTextBytesPerClient = 256u << 10;

// Processes of the world (as many as one list on the wire may name), and processes that play a
// sound (run output with a sound other than silence) at once. Every IO cycle and every stream
// buffer mixes each sounding process, so the second bounds the work of one tick.
inline constexpr std::size_t maxWorldProcesses = maxListedProcesses;
inline constexpr std::size_t maxSoundingProcesses = 16;
// Displays of the world; more than any Mac drives.
inline constexpr std::size_t maxDisplays = 16;
// Output devices of the world; more than any Mac has plugged in.
inline constexpr std::size_t maxOutputDevices = 16;

// Requests of one client that wait for the user's answer to a permission prompt, by count and
// by the bytes of their arguments and bodies, which wait with them.
inline constexpr std::size_t maxWaitingRequestsPerClient = 256;
inline constexpr std::size_t maxWaitingBytesPerClient = 4 * 1024 * 1024;

// Bytes received of messages not yet complete, across all clients; past it, the client holding
// the most is closed. One client holds at most one message's worth (maxMessageBytes).
inline constexpr std::size_t maxUnfinishedInputBytesTotal = 64u << 20;

// The world document nests at most this deep, so that the reply that shows it (a header and its
// result around it) stays within maxJsonDepth.
inline constexpr std::size_t maxWorldDepth = maxJsonDepth - 2;

// Once clients have gone, the daemon gives the memory it freed back to the system at most this
// often (the allocator keeps freed memory otherwise).
inline constexpr std::chrono::milliseconds memoryReturnInterval{1000};

// Out of descriptors (EMFILE, ENFILE), the daemon stops accepting for this long, serving the
// clients it has, instead of waking again and again for connections it cannot take.
inline constexpr std::chrono::milliseconds acceptPauseOnDescriptorShortage{100};

}  // namespace sim::limits

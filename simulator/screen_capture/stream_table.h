// The capture service's streams: each made by one client from its settings, with the outputs
// the client added and the paced clock that delivers its buffers while it runs. The table gives
// out the ids, keeps every stream with its client, and tells the inspection of each creation
// and end. Runs on the event loop's thread only.
#pragma once

#include "audio/tap_mixer.h"
#include "daemon/inspector.h"
#include "daemon/paced_clock.h"
#include "wire/screen_capture_protocol.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

namespace sim::screen_capture {

using StreamId = std::uint32_t;

// The kind of object the inspection names.
inline constexpr const char* streamKind = "stream";

struct Stream {
    StreamId id = 0;
    std::uint64_t client = 0;
    // The pid its client introduced itself with: "the current process" of its settings.
    pid_t clientPid = 0;
    wire::screen_capture::StreamSettings settings;
    // The settings' excluded processes, looked up once per process in every buffer; built when
    // the table takes the stream.
    std::unordered_set<pid_t> excludedPids;
    std::set<std::int64_t> outputTypes;
    // Made with the stream, running between a start and a stop.
    std::unique_ptr<PacedClock> clock;
    // Keeps each process's sound in phase from one buffer of this stream to the next.
    TapMixer mixer;
    std::uint64_t buffersSent = 0;
    std::uint64_t droppedInTransit = 0;  // the client was too far behind to take one more
    std::uint64_t droppedByClient = 0;   // reported by the client: its output's queue was full
    std::uint64_t dropsPending = 0;      // buffers a scripted fault still loses
    std::uint64_t droppedByFault = 0;
    // Stopped, but the system has kept its confirmation back: until the client hears otherwise
    // the stream is still ending, and the system may yet end it with an error.
    bool stopUnconfirmed = false;

    bool running() const { return clock && clock->running(); }
    bool deliversAudio() const;
};

class StreamTable {
  public:
    // How a stream ended: its client destroyed it, or the service reclaimed it when its client
    // went away.
    enum class End { destroyed, reclaimed };

    explicit StreamTable(Inspector& inspector) : inspector_(inspector) {}

    // Gives the stream a new id, records it as its client's, and returns it.
    Stream& add(Stream stream);
    // Stops the stream and forgets it. Never call it from the stream's own clock tick.
    void remove(StreamId id, End end);
    // Ends every stream the client left behind.
    void reclaimClient(std::uint64_t client);

    Stream* find(StreamId id);
    // The stream of that id if `client` made it, else none: a client reaches its own streams
    // only.
    Stream* owned(std::uint64_t client, StreamId id);
    std::map<StreamId, Stream>& all() { return streams_; }

    // What the inspection shows of a live stream; null for any other id.
    nlohmann::json detail(StreamId id) const;

  private:
    Inspector& inspector_;
    // The inspection finds an object's detail by its id alone, so streams take ids far from
    // those of the audio server's objects, which count up from 64.
    StreamId nextId_ = 0x40000000;
    std::map<StreamId, Stream> streams_;
};

}  // namespace sim::screen_capture

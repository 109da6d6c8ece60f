// The simulated screen-capture service: answers the platform layer's stream requests ("sc.*"):
// the shareable content behind the screen-recording permission, streams made from a display
// filter and a configuration, their outputs, and while a stream runs, one audio buffer per
// 1024 frames of the configured rate, paced in real time. It reclaims the streams a client
// leaves behind when it disconnects. Runs on the event loop's thread only.
#pragma once

#include "daemon/daemon.h"
#include "daemon/paced_clock.h"
#include "privacy/permission_gate.h"
#include "screen_capture/stream_table.h"
#include "world/screen_world.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::screen_capture {

class ScreenCaptureService {
  public:
    explicit ScreenCaptureService(Daemon& daemon);
    ScreenCaptureService(const ScreenCaptureService&) = delete;
    ScreenCaptureService& operator=(const ScreenCaptureService&) = delete;

    // Registers the requests, the actions, and the observers of the world and the clients.
    void attach();

  private:
    void shareableContent(const Request& request);
    void createStream(const Request& request);
    void addOutput(const Request& request);
    void start(const Request& request);
    void stop(const Request& request);
    void destroyStream(const Request& request);
    void reportDrops(const Request& request);

    // Actions (actions.cpp).
    void registerActions();
    // The system stops running streams under their clients, which hear of it by an event.
    void stopStreams(const Request& request);
    // Stops the running stream `named` (every one when none), and those whose stop is still
    // unconfirmed, telling each client the error `code`; answers the ids stopped.
    nlohmann::json stopRunningStreams(std::optional<StreamId> named, std::int64_t code);
    // Loses the next buffers of one stream or of every stream, on purpose.
    void dropBuffers(const Request& request);

    // Runs on the event loop's thread at each tick of the stream's clock.
    void deliver(StreamId id, const PacedClock::Tick& tick);
    void worldChanged();
    void clientGone(std::uint64_t client);

    // The requesting client's stream named by the request's "stream"; answers the request and
    // returns none when the client has no such stream.
    Stream* requestedStream(const Request& request);
    // Answers the request with the code the world scripts for `operation`, if any; true when
    // it did, so the caller stops there.
    bool failedByFault(const Request& request, const std::string& operation) const;

    Daemon& daemon_;
    StreamTable streams_;
    // The sample format the running clocks were paced for; a change may change their rate.
    StreamSampleFormat pacedFormat_;
    // The screen-recording permission at the last change of the world: withdrawn while streams
    // run, it stops them as the user's refusal.
    PermissionSpec::State screenPermission_ = PermissionSpec::State::granted;
    // The permission to record the screen, asked before the shareable content is given out.
    PermissionGate permission_;
    std::vector<float> mix_;  // reused by every buffer
    std::string body_;        // reused by every buffer
};

// A stream error of the stream domain as the failed reply to `request`: the code is the reply's
// status.
void failWithStreamError(const Request& request, std::int64_t code, const std::string& description);
// What the system says of a code of the stream domain, for the codes it names.
std::string describeStreamError(std::int64_t code);

}  // namespace sim::screen_capture

// The simulated capture service as the screen-capture part of the platform layer reaches it:
// the framework's own queue, on which completions and the delegate run, and the blocking
// requests, which run on a global queue so that the caller's thread never waits for the
// simulated system.
#pragma once

#include "connection/daemon_client.h"
#include "platform/dispatch.h"
#include "platform/foundation.h"
#include "wire/screen_capture_protocol.h"

#include <functional>

namespace screencapture::server {

namespace protocol = wire::screen_capture;

// The domain of errors that come from the connection to the simulated system rather than from
// the stream service (an operation it does not know, arguments it refused).
inline constexpr const char* connectionErrorDomain = "tovrin.simulator";

// The serial queue on which ScreenCaptureKit calls completions and delegates. Never destroyed.
const dispatch::QueuePtr& frameworkQueue();

// Sends a request and waits for its answer. Any thread but the connection's receiver.
simulated::DaemonReply call(const char* op, nlohmann::json args);

// Sends a request from a global queue, then runs `then` with the reply on the framework queue.
// Returns at once; any thread.
void callThen(const char* op, nlohmann::json args,
              std::function<void(const simulated::DaemonReply& reply)> then);

// The error a failed reply carries; null for a reply of status 0.
foundation::NSErrorPtr errorOf(const simulated::DaemonReply& reply);

}  // namespace screencapture::server

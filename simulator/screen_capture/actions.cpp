// Scripted doings of the simulated capture service, run through "tovrin-sim ctl do ACTION
// [JSON]": what the system does to a stream while a tool runs.
#include "platform/screen_capture_types.h"
#include "screen_capture/service.h"
#include "wire/control_protocol.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"

#include <limits>
#include <stdexcept>

namespace sim::screen_capture {
namespace {

using nlohmann::json;

// The stream that the arguments of `action` name, or none when they leave it out. An id past 32
// bits is refused rather than read as the stream it would wrap to. The daemon answers the
// exception to the client.
std::optional<StreamId> namedStream(const json& args, const char* action) {
    if (!args.contains("stream")) {
        return std::nullopt;
    }
    const auto stream = wire::writtenIntegerIn<StreamId>(args["stream"]);
    if (!stream) {
        throw std::invalid_argument(std::string(action) + ": stream must be a stream id");
    }
    return stream;
}

}  // namespace

void ScreenCaptureService::registerActions() {
    // {"code": N (the user's refusal by default), "stream": id (every running stream, and every
    // stream whose stop is still unconfirmed, when left out)}.
    daemon_.handle(std::string(wire::control::actionPrefix) + "stop-stream",
                   [this](const Request& r) { stopStreams(r); });
    // {"buffers": N, "stream": id (every stream that exists, when left out)}.
    daemon_.handle(std::string(wire::control::actionPrefix) + "drop-stream-buffers",
                   [this](const Request& r) { dropBuffers(r); });
}

// Sample buffers lost at the source: their time passes, so the client sees the presentation
// times jump by exactly the buffers lost, and the inspection counts them.
void ScreenCaptureService::dropBuffers(const Request& request) {
    const json& args = request.args;
    if (!args.is_object() || !args.contains("buffers")) {
        request.fail(wire::statusBadArguments,
                     "drop-stream-buffers takes {\"buffers\": N, \"stream\": id}");
        return;
    }
    const auto buffers = wire::writtenIntegerIn<std::uint64_t>(
        args["buffers"], 1, std::numeric_limits<std::int32_t>::max());
    if (!buffers) {
        request.fail(wire::statusBadArguments,
                     "drop-stream-buffers: buffers must be a positive 32-bit number");
        return;
    }
    const auto named = namedStream(args, "drop-stream-buffers");
    if (named && streams_.find(*named) == nullptr) {
        request.fail(wire::statusRejected, "no stream " + std::to_string(*named));
        return;
    }
    json streams = json::array();
    for (auto& [id, stream] : streams_.all()) {
        if (!named || id == *named) {
            stream.dropsPending += *buffers;
            streams.push_back(id);
        }
    }
    request.reply(wire::statusOk, {{"streams", streams}});
}

nlohmann::json ScreenCaptureService::stopRunningStreams(std::optional<StreamId> named,
                                                        std::int64_t code) {
    const wire::screen_capture::StreamError error{screencapture::SCStreamErrorDomain, code,
                                                  code == screencapture::SCStreamErrorUserDeclined
                                                      ? describeStreamError(code)
                                                      : "The stream was stopped by the system"};
    json stopped = json::array();
    // A client whose write fails here hears of its end after this walk (the daemon defers it).
    for (auto& [id, stream] : streams_.all()) {
        // A stream whose stop the system has not confirmed can still end with an error.
        if ((named && id != *named) || !(stream.running() || stream.stopUnconfirmed)) {
            continue;
        }
        stream.clock->stop();
        stream.stopUnconfirmed = false;
        stopped.push_back(id);
        daemon_.sendEvent(stream.client, wire::screen_capture::toJson(wire::screen_capture::Stopped{
                                             stream.settings.target, error}));
    }
    return stopped;
}

void ScreenCaptureService::stopStreams(const Request& request) {
    const json& args = request.args;
    if (!args.is_object()) {
        request.fail(wire::statusBadArguments, "stop-stream takes {\"code\": N, \"stream\": id}");
        return;
    }
    std::int64_t code = screencapture::SCStreamErrorUserDeclined;
    if (args.contains("code")) {
        const auto given = wire::writtenIntegerIn<std::int32_t>(args["code"]);
        if (!given) {
            request.fail(wire::statusBadArguments, "stop-stream: code must be a 32-bit number");
            return;
        }
        code = *given;
    }
    const auto named = namedStream(args, "stop-stream");
    if (named && streams_.find(*named) == nullptr) {
        request.fail(wire::statusRejected, "no stream " + std::to_string(*named));
        return;
    }
    const json stopped = stopRunningStreams(named, code);
    request.reply(wire::statusOk, {{"stopped", stopped}});
}

}  // namespace sim::screen_capture

/*
 * Answers the clients' stream requests and feeds running streams with audio rendered from the
 * simulated world. A stream is created, given its outputs and started by separate requests; from
 * then on its clock calls deliver, which renders, packs and sends a buffer. Changes of the world
 * arrive through worldChanged, which stops streams when the permission becomes denied and retimes
 * their clocks when the sample format changes. The helpers that look up a stream or apply a fault
 * send the failure themselves, so their callers only return.
 */
#include "screen_capture/service.h"

#include "daemon/limits.h"
#include "daemon/services.h"
#include "platform/screen_capture_types.h"
#include "screen_capture/stream_audio.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"
#include "wire/screen_capture_protocol.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace sim::screen_capture {
namespace {

using namespace screencapture;  // NOLINT(google-build-using-namespace): the service's vocabulary
namespace op = wire::screen_capture::op;
namespace member = wire::screen_capture::member;

constexpr std::int64_t maxSampleRate = 192000;
constexpr std::int64_t maxChannelCount = 8;
// Presentation times count nanoseconds of the host clock.
constexpr std::int32_t nanosecondsTimescale = 1000000000;

}  // namespace

// The code travels twice: as the reply's status, narrowed to 32 bits, and in the JSON body beside
// its domain and text. Malformed requests and unknown streams use request.fail with a wire status
// instead.
void failWithStreamError(const Request& request, std::int64_t code,
                         const std::string& description) {
    request.reply(static_cast<std::int32_t>(code),
                  wire::screen_capture::toJson(
                      wire::screen_capture::StreamError{SCStreamErrorDomain, code, description}));
}

// A code without a case of its own still gets a text: 7 gives "The stream failed with error 7".
std::string describeStreamError(std::int64_t code) {
    switch (code) {
        case SCStreamErrorUserDeclined:
            return "The user declined TCCs for application, window, display capture";
        case SCStreamErrorFailedToStart:
            return "The stream failed to start";
        case SCStreamErrorAttemptToStartStreamState:
            return "The stream is already running";
        case SCStreamErrorAttemptToStopStreamState:
            return "The stream is not running";
        case SCStreamErrorNoCaptureSource:
            return "The stream has no capture source";
        default:
            return "The stream failed with error " + std::to_string(code);
    }
}

// pacedFormat_ and screenPermission_ start from the world's present values, because worldChanged
// acts on the difference from them. The gate gets a reader rather than a value, so it sees the
// permission as it stands at each call.
ScreenCaptureService::ScreenCaptureService(Daemon& daemon)
    : daemon_(daemon),
      streams_(daemon.inspector()),
      pacedFormat_(daemon.world().screen().streamSampleFormat),
      screenPermission_(daemon.world().screen().screenRecording.state),
      permission_(
          daemon, "screenRecording",
          [](const World& world) -> const PermissionSpec& {
              return world.screen().screenRecording;
          },
          [](const Request& request) {
              failWithStreamError(request, SCStreamErrorUserDeclined,
                                  describeStreamError(SCStreamErrorUserDeclined));
          }) {}

void ScreenCaptureService::attach() {
    auto on = [this](const char* name, void (ScreenCaptureService::*method)(const Request&)) {
        daemon_.handle(
            name, [this, method](const Request& request) { (this->*method)(request); },
            /*logArguments=*/true);
    };
    on(op::shareableContent, &ScreenCaptureService::shareableContent);
    on(op::createStream, &ScreenCaptureService::createStream);
    on(op::addOutput, &ScreenCaptureService::addOutput);
    on(op::start, &ScreenCaptureService::start);
    on(op::stop, &ScreenCaptureService::stop);
    on(op::destroyStream, &ScreenCaptureService::destroyStream);
    // Sent by a client whose output queue was full when buffers arrived; not logged, since a
    // stalled client may send many.
    daemon_.handle(op::reportDrops, [this](const Request& request) { reportDrops(request); });
    registerActions();
    daemon_.world().observe([this](const nlohmann::json&) { worldChanged(); });
    daemon_.onClientGone([this](std::uint64_t client) { clientGone(client); });
    daemon_.inspector().addDetailProvider([this](std::uint32_t id) { return streams_.detail(id); });
}

// True means that the reply has been sent, so the caller must return without answering again.
bool ScreenCaptureService::failedByFault(const Request& request,
                                         const std::string& operation) const {
    if (auto code = daemon_.world().screen().fault(operation)) {
        failWithStreamError(request, *code, describeStreamError(*code));
        return true;
    }
    return false;
}

// Null means that the failure has been sent already. The client is part of the lookup because one
// table holds the streams of all clients.
Stream* ScreenCaptureService::requestedStream(const Request& request) {
    const auto id = wire::integerMember<StreamId>(request.args, member::stream);
    Stream* stream = streams_.owned(request.client, id);
    if (stream == nullptr) {
        request.fail(wire::statusBadArguments, "no such stream");
    }
    return stream;
}

void ScreenCaptureService::shareableContent(const Request& request) {
    // Tried before the gate, so a fault answers at once even while a prompt is open.
    if (failedByFault(request, "getShareableContent")) {
        return;
    }
    // The lists are read inside the callback, so a request that waited for a prompt gets the
    // displays and applications of the moment it is answered. A silent denial runs this too and
    // returns the same lists as a grant.
    permission_.gate(request, [this](const Request& granted) {
        wire::screen_capture::ShareableContent content;
        for (const auto& display : daemon_.world().screen().displays) {
            content.displays.push_back({display.id, display.width, display.height});
        }
        for (const auto& application : daemon_.world().audio().applications) {
            content.applications.push_back({application.pid, application.bundleId.value_or(""),
                                            application.name.value_or("")});
        }
        granted.reply(wire::statusOk, wire::screen_capture::toJson(content));
    });
}

void ScreenCaptureService::createStream(const Request& request) {
    // Every check comes before the stream is added, so a refused request leaves no stream behind.
    const std::string refusal = daemon_.inspector().refusalOfNewObject(
        request.client, streamKind, limits::maxObjectsOfAKindPerClient);
    if (!refusal.empty()) {
        failWithStreamError(request, SCStreamErrorFailedToStart, refusal);
        return;
    }
    auto settings = wire::screen_capture::streamSettingsFromJson(request.args);
    if (daemon_.world().screen().display(settings.display) == nullptr) {
        failWithStreamError(request, SCStreamErrorNoCaptureSource, "no display with that id");
        return;
    }
    // Both ends are allowed: 1 and 192000 pass, 0 and 192001 are refused.
    if (settings.sampleRate < 1 || settings.sampleRate > maxSampleRate) {
        failWithStreamError(request, SCStreamErrorFailedToStart,
                            "the sample rate must be 1 to " + std::to_string(maxSampleRate));
        return;
    }
    if (settings.channelCount < 1 || settings.channelCount > maxChannelCount) {
        failWithStreamError(request, SCStreamErrorFailedToStart,
                            "the channel count must be 1 to " + std::to_string(maxChannelCount));
        return;
    }
    Stream stream;
    stream.client = request.client;
    // Every client is a process that may ask to leave its own audio out, whatever its role.
    stream.clientPid = daemon_.clientPid(request.client);
    stream.settings = std::move(settings);
    Stream& added = streams_.add(std::move(stream));
    const StreamId id = added.id;
    // Made only after add, because the callback needs the id given there. It captures the id
    // rather than the Stream, and deliver looks the stream up again on each tick.
    added.clock = std::make_unique<PacedClock>(
        daemon_.loop(), [this, id](const PacedClock::Tick& tick) { deliver(id, tick); },
        &daemon_.power());
    request.reply(wire::statusOk, {{member::id, id}});
}

void ScreenCaptureService::addOutput(const Request& request) {
    Stream* stream = requestedStream(request);
    if (stream == nullptr) {
        return;
    }
    const auto type = wire::integerMember<std::int64_t>(request.args, member::type);
    if (type != static_cast<std::int64_t>(SCStreamOutputType::SCStreamOutputTypeScreen) &&
        type != static_cast<std::int64_t>(SCStreamOutputType::SCStreamOutputTypeAudio)) {
        request.fail(wire::statusBadArguments, "no such output type");
        return;
    }
    if (failedByFault(request, "addStreamOutput")) {
        return;
    }
    // Only audio outputs get buffers: no video is simulated.
    stream->outputTypes.insert(type);
    request.reply(wire::statusOk);
}

// The order of the checks decides which error a client sees: unknown stream, fault, already
// running, too much load. None of them changes the stream, so a refused start leaves it as it was.
void ScreenCaptureService::start(const Request& request) {
    Stream* stream = requestedStream(request);
    if (stream == nullptr || failedByFault(request, "startStream")) {
        return;
    }
    if (stream->running()) {
        failWithStreamError(request, SCStreamErrorAttemptToStartStreamState,
                            describeStreamError(SCStreamErrorAttemptToStartStreamState));
        return;
    }
    const double rate = deliveredSampleRate(*stream, daemon_.world().screen().streamSampleFormat);
    // The cost follows from the rate, the buffer size, the channels and the processes sounding
    // now. The same figure is first checked by refusal and then taken for the clock to hold.
    const std::uint64_t work = AudioLoad::workOf(
        rate, framesPerBuffer, static_cast<std::uint32_t>(stream->settings.channelCount),
        daemon_.world().audio().soundingProcesses());
    const std::string refusal = daemon_.audioLoad().refusal(request.client, work);
    if (!refusal.empty()) {
        failWithStreamError(request, SCStreamErrorFailedToStart, refusal);
        return;
    }
    stream->stopUnconfirmed = false;
    stream->clock->start(rate, framesPerBuffer);
    stream->clock->hold(daemon_.audioLoad().take(request.client, work));
    request.reply(wire::statusOk);
}

void ScreenCaptureService::stop(const Request& request) {
    Stream* stream = requestedStream(request);
    if (stream == nullptr) {
        return;
    }
    if (!stream->running()) {
        failWithStreamError(request, SCStreamErrorAttemptToStopStreamState,
                            describeStreamError(SCStreamErrorAttemptToStopStreamState));
        return;
    }
    // With the confirmation withheld, the reply says that the stop is not confirmed and the flag
    // stays set. That keeps the stream within reach of stopRunningStreams, which can still send it
    // an error although its clock has stopped.
    stream->clock->stop();
    // The stream stops either way; only the answer that says so may be kept back.
    stream->stopUnconfirmed = daemon_.world().screen().withholdStopConfirmation;
    request.reply(wire::statusOk, {{member::confirmed, !stream->stopUnconfirmed}});
}

void ScreenCaptureService::destroyStream(const Request& request) {
    Stream* stream = requestedStream(request);
    if (stream == nullptr) {
        return;
    }
    streams_.remove(stream->id, StreamTable::End::destroyed);
    request.reply(wire::statusOk);
}

void ScreenCaptureService::reportDrops(const Request& request) {
    // The client's count only grows; a report overtaken by a later one changes nothing.
    if (Stream* stream = requestedStream(request)) {
        // Reports carry a running total, so they are compared and not added: 5, then 9, then a
        // late 7 leaves 9.
        stream->droppedByClient =
            std::max(stream->droppedByClient,
                     wire::integerMember<std::uint64_t>(request.args, member::dropped));
        request.reply(wire::statusOk);
    }
}

// Each tick sends at most one buffer. mix_ and body_ are working space shared by all streams, so
// neither can be relied on to keep a stream's samples until its next tick.
void ScreenCaptureService::deliver(StreamId id, const PacedClock::Tick& tick) {
    Stream* stream = streams_.find(id);
    if (stream == nullptr || !stream->deliversAudio()) {
        return;
    }
    const StreamSampleFormat format = daemon_.world().screen().streamSampleFormat;
    const double rate = deliveredSampleRate(*stream, format);
    renderStreamAudio(*stream, daemon_.world().audio().processes, tick.frames, rate, mix_);
    // Denied without a word, the stream runs and hears exact zeros.
    if (daemon_.world().screen().screenRecording.state == PermissionSpec::State::deniedSilently) {
        // Silenced only after rendering, so the sounds move on as they would with the permission
        // granted.
        std::fill(mix_.begin(), mix_.end(), 0.0F);
    }
    // A buffer lost on purpose is still rendered, so that the sounds after the hole keep the
    // phase they would have had.
    if (stream->dropsPending > 0) {
        // With dropsPending at 3, the next three ticks end here and add 3 to droppedByFault; the
        // fourth sends a buffer stamped with its own, later time. Buffers lost here are not part
        // of buffersSent.
        --stream->dropsPending;
        ++stream->droppedByFault;
        return;
    }
    wire::screen_capture::SampleBuffer buffer;
    packSampleBuffer(mix_, tick.frames, static_cast<std::uint32_t>(stream->settings.channelCount),
                     rate, format, buffer, body_);
    buffer.target = stream->settings.target;
    // The clock of the audio server's IO time stamps, so both kinds of capture stamp alike.
    buffer.ptsValue = EventLoop::nanosecondsOf(tick.capturedAt);
    // The value over the timescale gives seconds: 2500000000 over 1000000000 is 2.5 s.
    buffer.ptsTimescale = nanosecondsTimescale;
    // Counted before the sending, so buffersSent includes the buffers that droppedInTransit then
    // counts as lost.
    ++stream->buffersSent;
    // Droppable: a client that stops reading loses buffers instead of growing the daemon.
    if (!daemon_.sendEvent(stream->client, wire::screen_capture::toJson(buffer), body_,
                           /*droppable=*/true)) {
        ++stream->droppedInTransit;
    }
}

void ScreenCaptureService::worldChanged() {
    permission_.worldChanged();
    // The user withdraws the permission while streams run: the system stops them with the
    // user's refusal, as on a Mac.
    const PermissionSpec::State screen = daemon_.world().screen().screenRecording.state;
    // Only the step to denied stops streams; without the comparison, every later change of the
    // world would stop them again while the permission stays denied. A prompt answered with a
    // refusal leads here too, since the gate writes that answer into the world.
    if (screen == PermissionSpec::State::denied && screenPermission_ != screen) {
        stopRunningStreams(std::nullopt, screencapture::SCStreamErrorUserDeclined);
    }
    // Stored whatever the state is, so that a denial after a new grant is seen as a change again.
    screenPermission_ = screen;
    // A forced rate comes and goes with the sample-format fault, from the next buffer on.
    const StreamSampleFormat format = daemon_.world().screen().streamSampleFormat;
    if (format == pacedFormat_) {
        return;
    }
    pacedFormat_ = format;
    // Stopped streams are retimed as well; start works out the rate anew in any case.
    for (auto& [id, stream] : streams_.all()) {
        stream.clock->retime(deliveredSampleRate(stream, format), framesPerBuffer);
    }
}

void ScreenCaptureService::clientGone(std::uint64_t client) {
    // A client can leave something in two places: requests waiting in the gate and streams in the
    // table. Both are cleared here.
    permission_.clientGone(client);
    streams_.reclaimClient(client);
}

}  // namespace sim::screen_capture

namespace sim {

void registerScreenCaptureService(Daemon& daemon) {
    // The daemon's handlers and observers point into the service, so the daemon keeps it.
    auto service = std::make_shared<screen_capture::ScreenCaptureService>(daemon);
    // Attached before the move, which empties this pointer. The object itself stays where it is,
    // so the `this` captured by the handlers still points to it.
    service->attach();
    daemon.keepAlive(std::move(service));
}

}  // namespace sim

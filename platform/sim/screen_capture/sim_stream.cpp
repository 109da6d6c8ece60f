/*
 * Turns the calls on a capture stream into requests to the simulated service, and the events the
 * service pushes back into calls on the output and the delegate. Creation registers an event
 * target first and then sends the settings that name it; if it fails, the error is kept and
 * answers the later calls. Samples go from the receiver thread through the backlog, which bounds
 * the queued audio, to the output's own queue, while a stop goes to the framework queue. The table
 * of outputs is shared between callers and the receiver thread under a mutex.
 */
#include "screen_capture/sim_stream.h"

#include "platform/core_media.h"
#include "wire/limits.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace screencapture {

namespace protocol = server::protocol;

// Construction takes two steps because create() uses shared_from_this, which works only once a
// shared_ptr owns the object. The stream is returned even when the service refused it; the caller
// learns of that from a later call.
SCStreamPtr SCStream::initWithFilter(SCContentFilterPtr filter,
                                     SCStreamConfigurationPtr configuration,
                                     std::weak_ptr<SCStreamDelegate> delegate) {
    auto stream = std::make_shared<SimStream>(std::move(filter), std::move(configuration),
                                              std::move(delegate));
    stream->create();
    return stream;
}

SimStream::SimStream(SCContentFilterPtr filter, SCStreamConfigurationPtr configuration,
                     std::weak_ptr<SCStreamDelegate> delegate)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(std::move(delegate)) {}

void SimStream::create() {
    // The handler holds the stream weakly. A strong reference would keep the stream alive for as
    // long as the handler is registered, and the handler is removed only in the destructor.
    std::weak_ptr<SimStream> weak = shared_from_this();
    target_ = simulated::DaemonClient::shared().addEventHandler(
        [weak](nlohmann::json header, std::string body) {
            if (auto stream = weak.lock()) {
                stream->receive(header, std::move(body));
            }
        });
    // Refused here without a request. serverId_ stays 0, so the destructor sends no destroy.
    if (!filter_ || !filter_->display() || !configuration_) {
        createError_ = std::make_shared<const foundation::NSError>(
            SCStreamErrorDomain, SCStreamErrorNoCaptureSource, "The stream has no display.");
        return;
    }
    protocol::StreamSettings settings;
    settings.display = filter_->display()->displayID();
    for (const auto& application : filter_->excludedApplications()) {
        if (application) {
            settings.excludedPids.push_back(application->processID());
        }
    }
    settings.capturesAudio = configuration_->capturesAudio();
    settings.excludesCurrentProcessAudio = configuration_->excludesCurrentProcessAudio();
    settings.sampleRate = configuration_->sampleRate();
    settings.channelCount = configuration_->channelCount();
    settings.width = configuration_->width();
    settings.height = configuration_->height();
    // The interval is a rational time and travels as seconds: 1/60 becomes about 0.0167.
    settings.minimumFrameIntervalSeconds =
        coremedia::CMTimeGetSeconds(configuration_->minimumFrameInterval());
    settings.showsCursor = configuration_->showsCursor();
    settings.target = target_;
    const auto reply = server::call(protocol::op::createStream, protocol::toJson(settings));
    createError_ = server::errorOf(reply);
    if (!createError_) {
        serverId_ = reply.result.value(protocol::member::id, std::uint64_t{0});
        // The callback captures the id, not the stream, because the destructor hands the backlog
        // to a block that runs after the stream is gone.
        backlog_ = simulated::AudioBacklog::make(
            wire::limits::maxQueuedClientAudio, [id = serverId_](std::uint64_t dropped) {
                server::call(protocol::op::reportDrops, {{protocol::member::stream, id},
                                                         {protocol::member::dropped, dropped}});
            });
    }
}

// The event target goes first, so that later events find no handler; one already under way finds
// its weak reference expired. The block for the global queue takes copies of the id and the
// backlog, as no member exists any more when it runs.
SimStream::~SimStream() {
    simulated::DaemonClient::shared().removeEventHandler(target_);
    if (serverId_ != 0) {
        // The last reference may go on the connection's receiver thread, which must not wait
        // for a reply; nobody needs the answer.
        // The final count of drops goes first, so that the inspection keeps it.
        dispatch::async(
            dispatch::globalQueue(dispatch::Qos::utility), [id = serverId_, backlog = backlog_] {
                backlog->reportNow();
                server::call(protocol::op::destroyStream, {{protocol::member::stream, id}});
            });
    }
}

nlohmann::json SimStream::streamArgs() const {
    return {{protocol::member::stream, serverId_}};
}

// The first refusal wins: the one kept from creation, then a missing output or queue, then the
// service's answer. The output is recorded only after the service has accepted it. Blocks for the
// reply, so it must not be called on the receiver thread.
bool SimStream::addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                                dispatch::QueuePtr sampleHandlerQueue, NSErrorPtr* error) {
    NSErrorPtr refusal = createError_;
    if (!refusal && (output.expired() || !sampleHandlerQueue)) {
        refusal = std::make_shared<const foundation::NSError>(
            SCStreamErrorDomain, SCStreamErrorFailedToStart, "The output or its queue is missing.");
    }
    if (!refusal) {
        auto args = streamArgs();
        args[protocol::member::type] = static_cast<std::int64_t>(type);
        refusal = server::errorOf(server::call(protocol::op::addOutput, std::move(args)));
    }
    if (refusal) {
        if (error != nullptr) {
            *error = std::move(refusal);
        }
        return false;
    }
    // Taken only after the request has finished. The receiver thread takes this mutex in
    // deliverSample, so holding it across the call could leave that thread waiting for the lock
    // while the call waits for a reply.
    std::lock_guard lock(mutex_);
    // One output per type: adding a second of the same type replaces the first.
    outputs_[type] = Output{std::move(output), std::move(sampleHandlerQueue)};
    return true;
}

// The handler is moved from only when there is a refusal; on false it is intact and the caller
// goes on to use it.
bool SimStream::completedWithRefusal(CompletionHandler& completionHandler) const {
    if (!createError_) {
        return false;
    }
    dispatch::async(server::frameworkQueue(), [completion = std::move(completionHandler),
                                               error = createError_] { completion(error); });
    return true;
}

void SimStream::startCaptureWithCompletionHandler(CompletionHandler completionHandler) {
    if (completedWithRefusal(completionHandler)) {
        return;
    }
    server::callThen(
        protocol::op::start, streamArgs(),
        [completion = std::move(completionHandler)](const simulated::DaemonReply& reply) {
            completion(server::errorOf(reply));
        });
}

void SimStream::stopCaptureWithCompletionHandler(CompletionHandler completionHandler) {
    if (completedWithRefusal(completionHandler)) {
        return;
    }
    server::callThen(
        protocol::op::stop, streamArgs(),
        [completion = std::move(completionHandler)](const simulated::DaemonReply& reply) {
            if (auto error = server::errorOf(reply)) {
                completion(std::move(error));
                return;
            }
            // A system that keeps its confirmation back never calls the completion.
            const auto& result = reply.result;
            // Only an explicit false withholds the completion. A missing member counts as
            // confirmed, and so does a result that is no object, which is tested first because
            // value() throws on one.
            if (!result.is_object() || result.value(protocol::member::confirmed, true)) {
                completion(nullptr);
            }
        });
}

// An event without a text name, with an unknown name or with contents that do not decode is
// dropped without a reply.
void SimStream::receive(const nlohmann::json& header, std::string body) {
    const auto name = header.find("event");
    if (name == header.end() || !name->is_string()) {
        return;
    }
    if (*name == protocol::event::sample) {
        // deliverSample cuts the body up by the byte sizes in the header, so the decoder is given
        // the real size of the body.
        if (auto buffer = protocol::sampleBufferFromJson(header, body.size())) {
            deliverSample(*buffer, std::move(body));
        }
    } else if (*name == protocol::event::stopped) {
        if (auto stopped = protocol::stoppedFromJson(header)) {
            deliverStop(stopped->error);
        }
    }
}

void SimStream::deliverSample(const protocol::SampleBuffer& buffer, std::string body) {
    Output output;
    {
        std::lock_guard lock(mutex_);
        const auto found = outputs_.find(SCStreamOutputType::SCStreamOutputTypeAudio);
        if (found == outputs_.end()) {
            return;
        }
        // Copied so that the lock is released before the block is posted; a later change of the
        // table does not affect this sample.
        output = found->second;
    }
    // The playing time of the buffer in nanoseconds, the unit in which the backlog is charged: 480
    // samples at 48000 Hz give 10,000,000 ns, or 10 ms. A rate of zero or less counts as no time
    // and avoids the division.
    const double rate = buffer.format.mSampleRate;
    const std::chrono::nanoseconds held{
        rate > 0 ? std::llround(static_cast<double>(buffer.numSamples) * 1e9 / rate) : 0};
    if (!backlog_ || !backlog_->admit(held)) {
        return;
    }
    // The strong reference keeps the stream alive until the output has been called, since the
    // block passes the stream on and uses its backlog.
    dispatch::async(
        output.queue, [self = shared_from_this(), buffer, output, held, body = std::move(body)] {
            std::vector<coremedia::CMAudioBufferContents> contents;
            contents.reserve(buffer.buffers.size());
            std::size_t offset = 0;
            // Buffers with data lie back to back in the body, and one without takes up no bytes
            // there. With sizes 1920, no data, 1920, the third starts at offset 1920, not 3840.
            for (const auto& shape : buffer.buffers) {
                coremedia::CMAudioBufferContents content{shape.channels, std::nullopt};
                if (shape.hasData) {
                    const auto* first = reinterpret_cast<const std::byte*>(body.data()) + offset;
                    content.bytes.emplace(first, first + shape.byteSize);
                    offset += shape.byteSize;
                }
                contents.push_back(std::move(content));
            }
            coremedia::CMAudioFormatDescriptionRef format = nullptr;
            coremedia::CMSampleBufferRef sampleBuffer = nullptr;
            // The sample buffer is tried only once the format exists; if either step fails, the
            // output is not called.
            if (coremedia::CMAudioFormatDescriptionCreate(&buffer.format, &format) == 0 &&
                coremedia::CMAudioSampleBufferCreate(
                    format, buffer.numSamples,
                    coremedia::CMTimeMake(buffer.ptsValue, buffer.ptsTimescale),
                    std::move(contents), &sampleBuffer) == 0) {
                if (auto receiver = output.receiver.lock()) {
                    receiver->streamDidOutputSampleBuffer(
                        *self, sampleBuffer, SCStreamOutputType::SCStreamOutputTypeAudio);
                }
            }
            cf::CFRelease(sampleBuffer);
            cf::CFRelease(format);
            // Gives back exactly what admit was charged, even when the output is gone or the
            // buffer could not be made. Otherwise that time would stay counted as queued, and
            // later samples would be dropped for it.
            self->backlog_->release(held);
        });
}

void SimStream::deliverStop(const protocol::StreamError& stopError) {
    auto error = std::make_shared<const foundation::NSError>(stopError.domain, stopError.code,
                                                             stopError.description);
    // Posted because the receiver thread must not run the delegate's code. The block keeps the
    // stream alive for the call, but the delegate is held weakly and may be gone by then.
    dispatch::async(server::frameworkQueue(),
                    [self = shared_from_this(), error = std::move(error)] {
                        if (auto delegate = self->delegate_.lock()) {
                            delegate->streamDidStopWithError(*self, error);
                        }
                    });
}

}  // namespace screencapture

// A stream of the simulated capture service. The service pushes two kinds of event to the
// stream's event target: sample buffers, which go to the audio output on its queue, and the
// stream's own stop, which goes to the delegate on the framework queue. Both are sorted out on
// the connection's receiver thread, which only posts. Sample buffers queue behind a slow output
// up to limits::maxQueuedClientAudio of audio; past that they are dropped, and the count goes
// back to the service for the inspection.
#pragma once

#include "connection/audio_backlog.h"
#include "platform/screen_capture.h"
#include "screen_capture/capture_server.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace screencapture {

class SimStream final : public SCStream, public std::enable_shared_from_this<SimStream> {
  public:
    SimStream(SCContentFilterPtr filter, SCStreamConfigurationPtr configuration,
              std::weak_ptr<SCStreamDelegate> delegate);
    // Registers the event target and makes the service's stream; a refusal is kept and given
    // to the first call that needs the stream.
    void create();
    ~SimStream() override;

    bool addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                         dispatch::QueuePtr sampleHandlerQueue, NSErrorPtr* error) override;
    void startCaptureWithCompletionHandler(CompletionHandler completionHandler) override;
    void stopCaptureWithCompletionHandler(CompletionHandler completionHandler) override;

  private:
    struct Output {
        std::weak_ptr<SCStreamOutput> receiver;
        dispatch::QueuePtr queue;
    };

    // Runs on the connection's receiver thread; must not block.
    void receive(const nlohmann::json& header, std::string body);
    void deliverSample(const server::protocol::SampleBuffer& buffer, std::string body);
    void deliverStop(const server::protocol::StreamError& error);
    // A stream the service refused answers every start and stop with that refusal, on the
    // framework queue; true when it did (the handler is then spent).
    bool completedWithRefusal(CompletionHandler& completionHandler) const;
    nlohmann::json streamArgs() const;

    SCContentFilterPtr filter_;
    SCStreamConfigurationPtr configuration_;
    std::weak_ptr<SCStreamDelegate> delegate_;
    std::uint64_t target_ = 0;
    std::uint64_t serverId_ = 0;
    NSErrorPtr createError_;

    std::mutex mutex_;
    std::map<SCStreamOutputType, Output> outputs_;  // under mutex_
    // The sample buffers queued for the audio output; made with the service's stream.
    std::shared_ptr<simulated::AudioBacklog> backlog_;
};

}  // namespace screencapture

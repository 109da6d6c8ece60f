#include "screen_capture/capture_server.h"

#include "wire/protocol.h"

namespace screencapture::server {

const dispatch::QueuePtr& frameworkQueue() {
    // Never destroyed: a completion may still be posted while the process exits.
    static const auto* queue = new dispatch::QueuePtr(
        dispatch::makeSerialQueue("screencapture.framework", dispatch::Qos::userInitiated));
    return *queue;
}

simulated::DaemonReply call(const char* op, nlohmann::json args) {
    return simulated::DaemonClient::shared().call(op, std::move(args));
}

void callThen(const char* op, nlohmann::json args,
              std::function<void(const simulated::DaemonReply& reply)> then) {
    // A global queue's worker may block as long as the simulated system takes (a permission
    // prompt nobody answers): the pool grows rather than starve other work.
    dispatch::async(dispatch::globalQueue(dispatch::Qos::userInitiated),
                    [op, args = std::move(args), then = std::move(then)]() mutable {
                        auto reply = call(op, std::move(args));
                        dispatch::async(
                            frameworkQueue(),
                            [reply = std::move(reply), then = std::move(then)] { then(reply); });
                    });
}

foundation::NSErrorPtr errorOf(const simulated::DaemonReply& reply) {
    if (reply.status == wire::statusOk) {
        return nullptr;
    }
    auto error = protocol::streamErrorFromReply(reply.status, reply.result, connectionErrorDomain);
    return std::make_shared<const foundation::NSError>(std::move(error.domain), error.code,
                                                       std::move(error.description));
}

}  // namespace screencapture::server

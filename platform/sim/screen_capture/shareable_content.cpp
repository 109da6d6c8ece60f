// The shareable content and the content filter: what the simulated system offers to capture,
// and the caller's choice out of it.
#include "platform/screen_capture.h"
#include "screen_capture/capture_server.h"
#include "wire/protocol.h"

namespace screencapture {

namespace {

// Copies the decoded lists one to one, in the order the system sent them; an empty list gives
// content with an empty list, not an error.
SCShareableContentPtr contentFrom(const server::protocol::ShareableContent& content) {
    std::vector<SCDisplayPtr> displays;
    displays.reserve(content.displays.size());
    for (const auto& display : content.displays) {
        displays.push_back(
            std::make_shared<const SCDisplay>(display.id, display.width, display.height));
    }
    std::vector<SCRunningApplicationPtr> applications;
    applications.reserve(content.applications.size());
    for (const auto& application : content.applications) {
        applications.push_back(std::make_shared<const SCRunningApplication>(
            application.pid, application.bundleId, application.name));
    }
    return std::make_shared<const SCShareableContent>(std::move(displays), std::move(applications));
}

}  // namespace

// The completion runs once on each path through the reply, with either content or an error set and
// the other null.
void SCShareableContent::getShareableContentExcludingDesktopWindows(
    bool /*excludeDesktopWindows*/, bool /*onScreenWindowsOnly*/,
    CompletionHandler completionHandler) {
    // The window options shape only the window list, which the simulated system does not have.
    server::callThen(
        server::protocol::op::shareableContent, nlohmann::json::object(),
        [completion = std::move(completionHandler)](const simulated::DaemonReply& reply) {
            if (auto error = server::errorOf(reply)) {
                completion(nullptr, std::move(error));
                return;
            }
            // Declared outside the try so that the success completion runs after it. Called
            // inside, a JSON exception thrown by the caller's own handler would be taken for a
            // malformed reply and complete a second time.
            SCShareableContentPtr content;
            try {
                content = contentFrom(server::protocol::shareableContentFromJson(reply.result));
            } catch (const nlohmann::json::exception& malformed) {
                // A reply that arrived but cannot be decoded is reported under the connection's
                // domain, since the capture service itself refused nothing.
                completion(nullptr,
                           std::make_shared<const foundation::NSError>(
                               server::connectionErrorDomain, wire::statusBadArguments,
                               std::string("malformed shareable content: ") + malformed.what()));
                return;
            }
            completion(std::move(content), nullptr);
        });
}

// Checks nothing itself. A null display is turned into a refusal later, in SimStream::create,
// which also skips null entries among the excluded applications.
std::shared_ptr<const SCContentFilter> SCContentFilter::initWithDisplay(
    SCDisplayPtr display, std::vector<SCRunningApplicationPtr> excludingApplications,
    std::vector<SCWindowPtr> exceptingWindows) {
    return std::make_shared<const SCContentFilter>(
        std::move(display), std::move(excludingApplications), std::move(exceptingWindows));
}

}  // namespace screencapture

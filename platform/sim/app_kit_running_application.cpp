// Running applications on Linux: the simulated window server's list, kept in the world.
#include "platform/app_kit.h"

#include "sim_client.h"

namespace appkit {
namespace {

// Null, numbers and other non-string values all become no text, while an empty string stays a
// present, empty text.
std::optional<std::string> optionalText(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

RunningApplicationPtr runningApplicationWithProcessIdentifier(pid_t processIdentifier) {
    const auto reply = platform_sim::SimClient::shared().call("app.runningApplication",
                                                              {{"pid", processIdentifier}});
    // The status is tested first, so the result of a failed call is never read. A reply without
    // "found" counts as not found.
    if (reply.status != 0 || !reply.result.value("found", false)) {
        return nullptr;
    }
    // A missing key defaults to a null value, which optionalText turns into none, so an
    // application lacking a bundle identifier or name is still returned.
    return std::make_shared<const RunningApplication>(
        processIdentifier, optionalText(reply.result.value("bundleId", nlohmann::json())),
        optionalText(reply.result.value("name", nlohmann::json())));
}

}  // namespace appkit

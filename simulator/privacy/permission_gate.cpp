/*
 * Lets a guarded request run, refuses it, or keeps it until the world holds an answer. A prompt's
 * timer runs no request itself: it merges the answer into the world, whose change notice comes
 * back through worldChanged to settle, which sends each waiting request through gate again.
 * pending_ and waitingOf_ describe the same requests and must change together.
 */
#include "privacy/permission_gate.h"

#include "daemon/limits.h"
#include "wire/protocol.h"

#include <chrono>

namespace sim {

bool PermissionGate::granted() const {
    return current().state == PermissionSpec::State::granted;
}

void PermissionGate::gate(const Request& request, Proceed proceed) {
    switch (current().state) {
        case PermissionSpec::State::granted:
        case PermissionSpec::State::deniedSilently:
            // Silently denied, a call succeeds as if granted; only what it records is silence.
            proceed(request);
            return;
        case PermissionSpec::State::denied:
            deny_(request);
            return;
        case PermissionSpec::State::ask:
            break;
    }
    Waiting& waiting = waitingOf_[request.client];
    if (waiting.requests >= limits::maxWaitingRequestsPerClient) {
        request.fail(wire::statusRejected,
                     std::to_string(waiting.requests) +
                         " requests already wait for an answer, the limit of one client");
        return;
    }
    // The replace handler keeps dump from throwing on a string that is not valid UTF-8.
    const std::size_t bytes =
        request.op.size() + request.body.size() +
        request.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    if (waiting.bytes + bytes > limits::maxWaitingBytesPerClient) {
        request.fail(wire::statusRejected,
                     "the requests waiting for an answer would keep " +
                         std::to_string(waiting.bytes + bytes) + " bytes, over the limit of " +
                         std::to_string(limits::maxWaitingBytesPerClient) + " of one client");
        return;
    }
    ++waiting.requests;
    waiting.bytes += bytes;
    pending_.emplace_back(request, std::move(proceed));
    // This asks whether prompt_ holds a value, not whether it is nonzero: the 0 of a prompt that
    // never answers counts as open too.
    if (!prompt_) {
        startPrompt();
    }
}

void PermissionGate::startPrompt() {
    promptFor_ = current();
    if (promptFor_.answer == PermissionSpec::Answer::never) {
        prompt_ = 0;  // a prompt is on screen, but no timer will answer it
        return;
    }
    prompt_ = daemon_.loop().after(std::chrono::milliseconds(promptFor_.afterMs), [this] {
        // Cleared before the merge, or worldChanged would take the prompt as still open and cancel
        // the timer that is just firing.
        prompt_.reset();
        // The answer is remembered, as the system remembers it: later requests need no prompt.
        const bool allow = promptFor_.answer == PermissionSpec::Answer::allow;
        std::string error;
        daemon_.world().merge({{"permissions", {{worldKey_, allow ? "granted" : "denied"}}}},
                              error);
    });
}

void PermissionGate::worldChanged() {
    const PermissionSpec& now = current();
    // An unrelated change leaves the timer running, so the answer is not put off.
    if (prompt_ && now == promptFor_) {
        return;
    }
    if (prompt_) {
        daemon_.loop().cancel(*prompt_);
        prompt_.reset();
    }
    if (now.state != PermissionSpec::State::ask) {
        settle();
    } else if (!pending_.empty()) {
        startPrompt();
    }
}

void PermissionGate::settle() {
    // Taken out first, because gate may add to pending_ again while the loop runs. The counts
    // restart from zero with it, so no request is counted twice.
    auto waiting = std::move(pending_);
    pending_.clear();
    waitingOf_.clear();
    for (auto& [request, proceed] : waiting) {
        gate(request, std::move(proceed));
    }
}

void PermissionGate::clientGone(std::uint64_t client) {
    // An open prompt stays up even with nobody left waiting, and its answer is still recorded.
    std::erase_if(pending_, [client](const auto& entry) { return entry.first.client == client; });
    waitingOf_.erase(client);
}

}  // namespace sim

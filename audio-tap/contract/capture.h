// The contract between the capture tool's host and its back-ends.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tovrin::audiotap {

// A running capture back-end, as the host sees it.
//
// The host calls stop(then:) on the main queue. The back-end stops delivering frames, releases
// what it holds from the system, and calls `then` at least once within a bounded time: before
// stop returns, or later from another queue. `then` may be called twice and from two threads,
// and stop may be called again while a first stop is pending; both must be harmless.
class Capture {
  public:
    virtual ~Capture() = default;
    virtual void stop(std::function<void()> then) = 0;
};

// Why a tap could not be prepared. permissionDenied comes only from the permission probe (the
// user refused, or never answered, the prompt to record system audio); unavailable is every
// other failure to build the tap.
class TapError {
  public:
    enum class Kind { permissionDenied, unavailable };

    static TapError permissionDenied(std::string message) {
        return TapError(Kind::permissionDenied, std::move(message));
    }
    static TapError unavailable(std::string message) {
        return TapError(Kind::unavailable, std::move(message));
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

  private:
    TapError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace tovrin::audiotap

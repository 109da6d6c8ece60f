// What the process-tap back-end tells the entry layer when it cannot prepare a tap: the entry
// layer chooses the report and the exit status from its kind.
#pragma once

#include <string>
#include <utility>

namespace tovrin::audiotap {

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

// Foundation, as far as the tools use it: error objects with a domain, a code and a
// description, handed out by the audio converter and the screen-capture stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace foundation {

// An NSError: immutable once made, shared by reference.
class NSError {
  public:
    NSError(std::string domain, std::int64_t code, std::string localizedDescription)
        : domain_(std::move(domain)),
          code_(code),
          localizedDescription_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const std::string& localizedDescription() const { return localizedDescription_; }

  private:
    std::string domain_;
    std::int64_t code_;
    std::string localizedDescription_;
};
using NSErrorPtr = std::shared_ptr<const NSError>;

}  // namespace foundation

// One application using the microphone, as the monitor reports it to the host.
#pragma once

#include <sys/types.h>

#include <string>

namespace tovrin::micwatch {

struct MicApp {
    pid_t pid = 0;         // always > 0 in a result
    std::string bundleId;  // empty when Core Audio knows none
    bool output = false;   // the process also runs audio output
    std::string name;      // the running application's display name, or empty

    // Compares pid, bundleId, output and name, in that order.
    bool operator==(const MicApp&) const = default;
};

}  // namespace tovrin::micwatch

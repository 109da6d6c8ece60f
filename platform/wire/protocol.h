// The words of the simulator's protocol that every connection shares: the version, the hello
// that opens a session and the roles a client introduces itself with, and the statuses of the
// daemon's own refusals. Each service's requests live in a module of their own beside this one.
#pragma once

#include "platform/four_char_code.h"

#include <cstdint>

namespace wire {

inline constexpr int protocolVersion = 1;

// The first request of every connection: {"role", "name"} in, {"daemon", "protocol",
// "client"} out.
inline constexpr const char* helloOp = "hello";
namespace hello {
inline constexpr const char* role = "role";
inline constexpr const char* name = "name";
}  // namespace hello
// A tool is a process of the simulated Mac (it gets a process object); a control client (a
// test, the ctl tool) drives the world from outside.
inline constexpr const char* roleTool = "tool";
inline constexpr const char* roleControl = "control";

// Statuses of replies. 0 is success; platform operations answer with the platform's own status
// values, and the daemon's protocol errors use codes of their own that no platform call returns.
inline constexpr std::int32_t statusOk = 0;
inline constexpr std::int32_t statusUnknownOperation =
    static_cast<std::int32_t>(platform::fourCharCode("?op?"));
inline constexpr std::int32_t statusBadArguments =
    static_cast<std::int32_t>(platform::fourCharCode("?arg"));
inline constexpr std::int32_t statusRejected =
    static_cast<std::int32_t>(platform::fourCharCode("!wld"));

}  // namespace wire

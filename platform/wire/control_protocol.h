// The control requests that tests and the ctl tool send to drive the simulated Mac.
#pragma once

namespace wire::control {

inline constexpr const char* ping = "ping";
inline constexpr const char* worldShow = "world.show";
inline constexpr const char* worldLoad = "world.load";    // {"world": document}
inline constexpr const char* worldMerge = "world.merge";  // {"patch": merge patch}
inline constexpr const char* inspect = "inspect";
// {"action": NAME, "args": {...}}: a scripted change that a service registered as
// actionPrefix + NAME.
inline constexpr const char* doAction = "do";
inline constexpr const char* actionPrefix = "action:";

}  // namespace wire::control

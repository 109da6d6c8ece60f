// The Darwin requests of the platform layer: the OS version and the host clock's timebase.
#pragma once

namespace wire::darwin {

inline constexpr const char* osVersion = "darwin.osVersion";  // -> {"text"}
inline constexpr const char* timebase = "darwin.timebase";    // -> {"numer", "denom"}
inline constexpr const char* text = "text";
inline constexpr const char* numer = "numer";
inline constexpr const char* denom = "denom";

}  // namespace wire::darwin

// Text from a client (its hello name, bytes of a frame it got wrong) made safe for the daemon's
// standard error, which a person reads in a terminal: each control character, each byte outside
// printable ASCII and the backslash are written as \xNN (\\ for the backslash), so that a client
// can neither end the line and forge another nor send escape sequences to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string loggable(std::string_view text);

}  // namespace sim

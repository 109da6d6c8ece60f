// Report lines, the tools' one channel of diagnostics: "tag: message" and a line feed on
// standard error, with no time stamp, level or prefix.
#pragma once

#include <string_view>

namespace tovrin {

// Writes "tag: message\n" to standard error as one buffer, in one write sequence. The message is
// written as given, with no escaping. A failed write ends the process (see writeAllOrExit). Any
// thread; nothing serialises report lines, each reaches write() whole.
void report(std::string_view tag, std::string_view message);

}  // namespace tovrin

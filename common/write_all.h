// Unbuffered output of both tools: every byte of a buffer to a descriptor, or the end of the
// process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tovrin {

// Makes a closed pipe show as a write error rather than end the process by SIGPIPE, so that the
// failure ends it as writeAllOrExit says. Each tool calls it first, before its first line can be
// written (a refused argument, an unsupported system).
void ignoreBrokenPipes();

// Writes every byte to the descriptor. EINTR is retried and partial writes are continued; any
// other failure ends the process at once with status 0 and no report (the reader has gone, and
// standard error may be the broken descriptor). Holds no state and takes no lock; any thread.
void writeAllOrExit(int descriptor, std::span<const std::byte> bytes);

// Writes the pieces one after another and a line feed, joined into one buffer so that the line
// reaches writeAllOrExit, and so write(), whole. Failures as for writeAllOrExit; any thread. Both
// tools' line channels use it: report lines (report.h) and the monitor's JSON lines.
void writeLineOrExit(int descriptor, std::initializer_list<std::string_view> pieces);

namespace detail {
// The write call behind writeAllOrExit, replaceable so that tests can script partial writes and
// errors.
using WriteFunction = ssize_t (*)(int descriptor, const void* data, std::size_t size);
void writeAllOrExitWith(WriteFunction write, int descriptor, std::span<const std::byte> bytes);
}  // namespace detail

}  // namespace tovrin

// Unbuffered output of both tools: every byte of a buffer to a descriptor, or the end of the
// process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

namespace tovrin {

// Writes every byte to the descriptor. EINTR is retried and partial writes are continued; any
// other failure ends the process at once with status 0 and no report (the reader has gone, and
// standard error may be the broken descriptor). Holds no state and takes no lock; any thread.
void writeAll(int descriptor, std::span<const std::byte> bytes);

namespace detail {
// The write call behind writeAll, replaceable so that tests can script partial writes and
// errors.
using WriteFunction = ssize_t (*)(int descriptor, const void* data, std::size_t size);
void writeAllWith(WriteFunction write, int descriptor, std::span<const std::byte> bytes);
}  // namespace detail

}  // namespace tovrin

/*
 * Writes straight to a descriptor, looping until every byte is taken. A line is first joined in
 * memory, then passes through writeAllOrExit to the loop in writeAllOrExitWith, where an error
 * other than EINTR leads to exitProcess.
 */
#include "write_all.h"

#include "process_exit.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace tovrin {

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

namespace detail {

void writeAllOrExitWith(WriteFunction write, int descriptor, std::span<const std::byte> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + position, bytes.size() - position);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            exitProcess(exitNormal);
        }
        // After a partial write of 3 bytes out of 10, the next call starts at offset 3 with 7
        // left.
        position += static_cast<std::size_t>(written);
    }
}

}  // namespace detail

void writeAllOrExit(int descriptor, std::span<const std::byte> bytes) {
    detail::writeAllOrExitWith(&::write, descriptor, bytes);
}

void writeLineOrExit(int descriptor, std::initializer_list<std::string_view> pieces) {
    // Starts at 1 to count the line feed.
    std::size_t size = 1;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    std::string line;
    line.reserve(size);
    for (const std::string_view piece : pieces) {
        line.append(piece);
    }
    line.push_back('\n');
    writeAllOrExit(descriptor, std::as_bytes(std::span(line)));
}

}  // namespace tovrin

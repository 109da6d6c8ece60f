#include "write_all.h"

#include "process_exit.h"

#include <unistd.h>

#include <cerrno>

namespace tovrin {

namespace detail {

void writeAllWith(WriteFunction write, int descriptor, std::span<const std::byte> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + position, bytes.size() - position);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            exitProcess(exitNormal);
        }
        position += static_cast<std::size_t>(written);
    }
}

}  // namespace detail

void writeAll(int descriptor, std::span<const std::byte> bytes) {
    detail::writeAllWith(&::write, descriptor, bytes);
}

}  // namespace tovrin

// What a piece of code writes to one of this process's descriptors, for tests of the tools'
// output channels.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace tovrin_test {

// Reads everything a pipe holds once its write end is closed.
inline std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs `body` with descriptor `target` redirected into a pipe and returns what it wrote. The
// body must write less than a pipe holds (64 KiB), since nothing reads until it returns.
template <typename Body>
std::string captureDescriptor(int target, Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const int saved = ::dup(target);
    ::dup2(fds[1], target);
    ::close(fds[1]);
    body();
    ::dup2(saved, target);
    ::close(saved);
    std::string out = drain(fds[0]);
    ::close(fds[0]);
    return out;
}

}  // namespace tovrin_test

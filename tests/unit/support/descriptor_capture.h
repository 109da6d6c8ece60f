// What a piece of code writes to one of this process's descriptors, for tests of the tools'
// output channels.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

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

// Runs `body` with descriptor `target` redirected into a pipe and returns what it wrote. A
// thread reads the pipe meanwhile, so the body may write more than a pipe holds.
template <typename Body>
std::string captureDescriptor(int target, Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const int saved = ::dup(target);
    ::dup2(fds[1], target);
    ::close(fds[1]);
    std::string out;
    std::thread reader([&out, fd = fds[0]] { out = drain(fd); });
    body();
    // Closes the pipe's last write end, which ends the reader's drain.
    ::dup2(saved, target);
    ::close(saved);
    reader.join();
    ::close(fds[0]);
    return out;
}

}  // namespace tovrin_test

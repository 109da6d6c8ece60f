// The in-process daemon that unit tests and benchmarks start: a process that ends leaves nothing
// of it behind in /tmp. Every test program of the Core Audio area starts one, so a leftover
// directory per run adds up to hundreds.
#include "daemon/in_process_daemon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Where the child, a process of its own, writes the path of its socket for its parent.
std::string noteOf(pid_t parent) {
    return "/tmp/tovrin-daemon-note-" + std::to_string(parent);
}

TEST(InProcessDaemonDeathTest, ItsDirectoryIsGoneOnceTheProcessHasEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string note = noteOf(::getpid());
    EXPECT_EXIT(
        {
            const std::string socket = sim::startInProcessDaemon("tovrin-ca-test");
            std::ofstream(noteOf(::getppid())) << socket;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string socket;
    std::getline(std::ifstream(note), socket);
    ::unlink(note.c_str());
    ASSERT_FALSE(socket.empty());
    const std::string directory = socket.substr(0, socket.rfind('/'));
    EXPECT_NE(::access(socket.c_str(), F_OK), 0) << socket;
    EXPECT_NE(::access(directory.c_str(), F_OK), 0) << directory;
}

}  // namespace

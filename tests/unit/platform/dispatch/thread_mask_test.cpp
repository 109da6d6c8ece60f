// Every thread the platform layer starts blocks the asynchronous signals, so that a
// process-directed SIGTERM or SIGINT can only reach a signal source (or the main thread).
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstring>  // sigabbrev_np
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace dispatch;
using dispatch_test::inMilliseconds;
using dispatch_test::patience;

// Signals that no test of this program blocks in the main thread, so a platform thread can only
// have them blocked because it blocked them itself.
constexpr int asyncSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGCHLD, SIGWINCH, SIGPIPE};
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct MaskCase {
    const char* name;
    std::function<void(std::function<void()>)> runElsewhere;
    friend std::ostream& operator<<(std::ostream& os, const MaskCase& c) { return os << c.name; }
};

class ThreadMask : public testing::TestWithParam<MaskCase> {};

TEST_P(ThreadMask, BlocksAsyncSignalsButNotFaults) {
    sigset_t mask;
    sigemptyset(&mask);
    auto done = makeSemaphore(0);
    GetParam().runElsewhere([&mask, done] {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        done->signal();
    });
    ASSERT_TRUE(done->wait(patience()));
    for (int signo : asyncSignals) {
        EXPECT_EQ(sigismember(&mask, signo), 1) << sigabbrev_np(signo) << " is not blocked";
    }
    for (int signo : faultSignals) {
        EXPECT_EQ(sigismember(&mask, signo), 0) << sigabbrev_np(signo) << " is blocked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ThreadMask,
    testing::Values(MaskCase{"GlobalQueueWorker",
                             [](std::function<void()> body) {
                                 async(globalQueue(Qos::background), std::move(body));
                             }},
                    MaskCase{"SerialQueueWorker",
                             [](std::function<void()> body) {
                                 async(makeSerialQueue("com.tovrin.test.mask"), std::move(body));
                             }},
                    MaskCase{"DetachedThread",
                             [](std::function<void()> body) { detachThread(std::move(body)); }}),
    dispatch_test::CaseName());

// The timer thread and the signal watcher run no user code, so they are checked through /proc.
TEST(ThreadMask, EveryNamedPlatformThreadBlocksAsyncSignals) {
    auto done = makeSemaphore(0);
    after(inMilliseconds(1), globalQueue(Qos::utility), [done] { done->signal(); });
    ASSERT_TRUE(done->wait(patience()));
    auto source = makeSignalSource(SIGUSR1, globalQueue(Qos::utility));

    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        if (name.rfind("dispatch.", 0) != 0) {
            continue;
        }
        names.insert(name);
        std::ifstream statusFile(task.path() / "status");
        std::string line;
        std::uint64_t blocked = 0;
        while (std::getline(statusFile, line)) {
            if (line.rfind("SigBlk:", 0) == 0) {
                blocked = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        for (int signo : asyncSignals) {
            EXPECT_NE(blocked & (std::uint64_t{1} << (signo - 1)), 0u)
                << name << " does not block " << sigabbrev_np(signo);
        }
    }
    EXPECT_TRUE(names.count("dispatch.timer")) << "no timer thread found";
    EXPECT_TRUE(names.count("dispatch.signal")) << "no signal watcher found";
    EXPECT_TRUE(names.count("dispatch.worker")) << "no worker found";
}

}  // namespace

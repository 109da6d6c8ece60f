#include "audio-tap/entry/active_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovrin::audiotap {
namespace {

void say(const char* text) {
    const std::string line = std::string(text) + "\n";
    (void)!::write(2, line.data(), line.size());
}

// Writes "stop" on every stop; completes only from the `completeOn`-th stop on.
class RecordingCapture : public Capture {
  public:
    explicit RecordingCapture(int completeOn = 1) : completeOn_(completeOn) {}
    void stop(std::function<void()> then) override {
        say("stop");
        if (++stops_ >= completeOn_) {
            then();
        }
    }

  private:
    int completeOn_;
    int stops_ = 0;
};

class ActiveCaptureDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ActiveCaptureDeathTest, ShutdownBeforeAdoptionExitsWithoutStopping) {
    EXPECT_EXIT(
        {
            dispatch::async(dispatch::mainQueue(), [] { shutdown(); });
            adopt(std::make_shared<RecordingCapture>());
            dispatch::dispatchMain();
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ActiveCaptureDeathTest, ShutdownAfterAdoptionStopsTheCapture) {
    EXPECT_EXIT(
        {
            adopt(std::make_shared<RecordingCapture>());
            dispatch::async(dispatch::mainQueue(), [] {
                shutdown();
                say("not reached");
            });
            dispatch::dispatchMain();
        },
        ::testing::ExitedWithCode(0), "^stop\n$");
}

TEST_F(ActiveCaptureDeathTest, SecondShutdownStopsAgainAndExitsOnce) {
    EXPECT_EXIT(
        {
            std::atexit([] { say("exit"); });
            adopt(std::make_shared<RecordingCapture>(/*completeOn=*/2));
            dispatch::async(dispatch::mainQueue(), [] {
                shutdown();
                say(toolState().stopFlag.isRaised() ? "stopping" : "not stopping");
            });
            dispatch::async(dispatch::mainQueue(), [] { shutdown(); });
            dispatch::dispatchMain();
        },
        ::testing::ExitedWithCode(0), "^stop\nstopping\nstop\nexit\n$");
}

// A back-end may call the completion twice, from two threads. The later call must not end the
// process while the first one's exit handlers run: a plain exit() there would, and "done" would
// be missing.
TEST_F(ActiveCaptureDeathTest, CompletionFromTwoThreadsLetsTheFirstExitFinish) {
    EXPECT_EXIT(
        {
            std::atexit([] {
                say("exit");
                // Time for the racing call to end the process here if it could; a loaded
                // machine can only hide the fault, not fail a correct completion.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                say("done");
            });
            std::atomic<int> ready{0};
            auto race = [&ready] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                completeStop();
            };
            std::thread first(race);
            std::thread second(race);
            first.join();
            second.join();
        },
        ::testing::ExitedWithCode(0), "^exit\ndone\n$");
}

// A stop signal that arrives once the watch has blocked it, but before its source exists, is
// pending when the watch goes on: the watch must not throw it away (the kernel discards a
// pending signal whose disposition becomes SIG_IGN). Sent here before the watch starts, with the
// signal blocked as the watch's first step blocks it. A lost signal leaves the tool running,
// which the alarm turns into a failure.
TEST_F(ActiveCaptureDeathTest, AStopSignalPendingBeforeItsSourceExistsStillStops) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                ::alarm(10);
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);  // no standard-input reader: only the signal can stop us
                sigset_t stop;
                sigemptyset(&stop);
                sigaddset(&stop, signalNumber);
                ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
                ::kill(::getpid(), signalNumber);
                shutdownWhenParentGoes();
                dispatch::dispatchMain();
            },
            ::testing::ExitedWithCode(0), "^$")
            << signalNumber;
    }
}

TEST_F(ActiveCaptureDeathTest, SignalsReachShutdownThoughIgnored) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);  // no standard-input reader: only the signal can stop us
                shutdownWhenParentGoes();
                adopt(std::make_shared<RecordingCapture>());
                dispatch::after(dispatch::time(dispatch::timeNow, 20'000'000),
                                dispatch::globalQueue(dispatch::Qos::utility),
                                [signalNumber] { ::kill(::getpid(), signalNumber); });
                dispatch::dispatchMain();
            },
            ::testing::ExitedWithCode(0), "^stop\n$")
            << signalNumber;
    }
}

TEST_F(ActiveCaptureDeathTest, ClosedStandardInputShutsDown) {
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0) {
                std::_Exit(3);
            }
            ::dup2(fds[0], 0);
            (void)!::write(fds[1], "ignored bytes", 13);
            ::close(fds[1]);
            // Adopted first, so the reader's hand-off finds a capture to stop.
            adopt(std::make_shared<RecordingCapture>());
            shutdownWhenParentGoes();
            dispatch::dispatchMain();
        },
        ::testing::ExitedWithCode(0), "^stop\n$");
}

}  // namespace
}  // namespace tovrin::audiotap

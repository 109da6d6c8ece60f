// The tap back-end's teardown while an audio callback is still running: the IO block may only go
// once the callback has finished, so the teardown waits for it before destroying anything that
// the callback uses. The test program is the tool here: its standard output is a small pipe that
// nobody reads, so the callback blocks in its frame write until the test reads the pipe.
#include "audio-tap/tap/tap_capture.h"
#include "support/simulator_fixture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace core_audio_test;

// The Core Audio calls this process made, by name.
std::vector<std::string> callNames() {
    std::vector<std::string> names;
    const auto record = ownRecord();
    for (const auto& call : record.at("calls")) {
        names.push_back(call.is_string() ? call.get<std::string>()
                                         : call.at("op").get<std::string>());
    }
    return names;
}

bool made(const std::vector<std::string>& calls, const std::string& name) {
    return std::find(calls.begin(), calls.end(), name) != calls.end();
}

// Standard output redirected into a pipe of one page; restored, and the pipe closed, at the end.
class BlockedOutput {
  public:
    BlockedOutput() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        readEnd_ = fds[0];
        saved_ = ::dup(1);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
    }
    ~BlockedOutput() {
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(readEnd_);
    }
    BlockedOutput(const BlockedOutput&) = delete;
    BlockedOutput& operator=(const BlockedOutput&) = delete;

    // Waits until the pipe holds as much as it will take: the next frame write blocks.
    bool waitUntilFull() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int held = -1;
        int steadyFor = 0;
        while (std::chrono::steady_clock::now() < giveUp) {
            int now = 0;
            ::ioctl(readEnd_, FIONREAD, &now);
            steadyFor = now == held && now > 0 ? steadyFor + 1 : 0;
            held = now;
            if (steadyFor == 10) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Reads what the tool writes until `done` is set.
    void drainUntil(const std::atomic<bool>& done) const {
        ::fcntl(readEnd_, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        while (!done) {
            if (::read(readEnd_, buffer, sizeof buffer) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

  private:
    int readEnd_ = -1;
    int saved_ = -1;
};

class TapTeardownTest : public SimulatorTest {};

// What the test saw; checked once standard output is back, since the test's own report goes there.
struct Observed {
    bool prepared = false;
    bool blocked = false;
    std::vector<std::string> during;
    bool tornDownDuring = false;
    std::vector<std::string> after;
};

TEST_F(TapTeardownTest, DestroysTheIOBlockOnlyOnceTheRunningCallbackHasReturned) {
    Observed seen;
    {
        BlockedOutput output;
        const auto capture = std::make_shared<tovrin::audiotap::TapCapture>();
        seen.prepared = !capture->prepare().has_value();
        if (seen.prepared) {
            capture->start();
            seen.blocked = output.waitUntilFull();
        }
        std::atomic<bool> tornDown{false};
        std::thread teardown([&] {
            capture->tearDown();
            tornDown = true;
        });
        // The teardown has stopped the device and waits for the callback, which waits for the
        // pipe.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seen.during = callNames();
        seen.tornDownDuring = tornDown;
        output.drainUntil(tornDown);
        teardown.join();
        seen.after = callNames();
    }
    ASSERT_TRUE(seen.prepared);
    ASSERT_TRUE(seen.blocked) << "the capture wrote no frames";
    EXPECT_TRUE(made(seen.during, "ca.stop"));
    EXPECT_FALSE(made(seen.during, "ca.destroyIOProc"))
        << "the IO block went under a running callback";
    EXPECT_FALSE(seen.tornDownDuring);
    const auto stop = std::find(seen.after.begin(), seen.after.end(), "ca.stop");
    EXPECT_NE(std::find(stop, seen.after.end(), "ca.destroyIOProc"), seen.after.end());
    EXPECT_TRUE(made(seen.after, "ca.destroyTap")) << testing::PrintToString(seen.after);
}

}  // namespace

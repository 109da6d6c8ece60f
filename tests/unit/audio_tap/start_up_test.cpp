/*
 * Runs the start-up's choice between the two capture back-ends in-process and checks every step it
 * takes. Each row scripts what the system supports, what preparing the tap returns and whether its
 * start ends the process. The start-up then drives the environment and its two doubles, which
 * append their calls to one shared log. An end of the process is thrown as an exception and caught
 * by the runner, so the log up to that point can still be compared with the expected lines.
 */
#include "audio-tap/entry/start_up.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::audiotap {
namespace {

// The end of the process: reportAndExit() must not return, and neither does a back-end's start()
// that fails. The doubles throw this instead so that a row can be checked in-process.
struct Ended {};

// Every call the start-up makes, in order, as short lines. The doubles record their calls and
// do nothing on their own, so each line is the start-up's doing.
using Log = std::vector<std::string>;

// The rows of the table fill this by position, so {true, unavailable, false} means supported,
// prepare fails, start returns. A field added or moved here changes the meaning of every row.
struct Script {
    bool tapIsSupported = true;
    std::optional<TapError> prepareResult;  // none: prepared
    // The tap's start() ends the process itself, as a device that fails to start does. The
    // start-up learns nothing of it; nothing of its own may come between its line and the start.
    bool startEndsProcess = false;
};

// Declared ahead because the doubles hold a reference to it while it names and creates them; their
// members that use the log are therefore defined after it.
struct TestEnvironment;

class FakeTap : public Capture {
  public:
    FakeTap(TestEnvironment& env) : env_(env) {}
    std::optional<TapError> prepare();
    void start();
    void tearDown();
    void stop(std::function<void()> then) override { then(); }

  private:
    // The log and the script live in the environment, which must outlive the double.
    TestEnvironment& env_;
};

class FakeSck : public Capture {
  public:
    FakeSck(TestEnvironment& env) : env_(env) {}
    void start();
    void stop(std::function<void()> then) override { then(); }

  private:
    TestEnvironment& env_;
};

struct TestEnvironment {
    using Tap = FakeTap;
    using Sck = FakeSck;

    Script script;
    Log log;

    bool tapIsSupported() { return script.tapIsSupported; }
    std::shared_ptr<FakeTap> makeTap() {
        log.push_back("make tap");
        return std::make_shared<FakeTap>(*this);
    }
    std::shared_ptr<FakeSck> makeSck() {
        log.push_back("make sck");
        return std::make_shared<FakeSck>(*this);
    }
    void report(std::string_view tag, std::string_view message) {
        log.push_back(std::string(tag) + ": " + std::string(message));
    }
    // The message goes into the log before the exit line, as a reader of the real output would
    // need it before the process is gone. Throwing on the only path out keeps the promise of
    // noreturn.
    [[noreturn]] void reportAndExit(std::string_view tag, std::string_view message, int exitCode) {
        report(tag, message);
        log.push_back("exit " + std::to_string(exitCode));
        throw Ended{};
    }
    void adopt(std::shared_ptr<Capture> capture) {
        // Only the type is recorded and the capture is not kept. Whatever is not a FakeTap, a null
        // pointer included, is logged as the stream back-end.
        log.push_back(dynamic_cast<FakeTap*>(capture.get()) != nullptr ? "adopt tap" : "adopt sck");
    }
    // The real job runs later on another thread; running it at once keeps the order checkable.
    void startJob(std::function<void()> job) {
        // Logged before the job runs, so the lines the job causes come after it. An Ended thrown
        // inside the job would pass straight through to the runner.
        log.push_back("job");
        job();
    }
};

std::optional<TapError> FakeTap::prepare() {
    env_.log.push_back("prepare");
    return env_.script.prepareResult;
}
void FakeTap::start() {
    // Logged before the throw, so a start that ends the process still leaves its line. Such a row
    // stops at "start tap" with no "adopt tap", which shows that the tap is adopted only once its
    // start has returned.
    env_.log.push_back("start tap");
    if (env_.script.startEndsProcess) {
        throw Ended{};
    }
}
void FakeTap::tearDown() {
    env_.log.push_back("tear down");
}
void FakeSck::start() {
    // The stream's capture line comes from its own start, whereas "capture: tap" is reported by
    // the start-up before it starts the tap. A start-up that also reported the stream would put
    // the line in the log twice.
    env_.report("capture", "sck");
}

Log runStartUp(Script script, Mode mode, bool isProbe) {
    // Lives outside the try block so that its log survives the throw. Only Ended is caught;
    // another exception fails the test.
    TestEnvironment env{std::move(script), {}};
    try {
        StartUp<TestEnvironment>(env).run(mode, isProbe);
    } catch (const Ended&) {
    }
    return env.log;
}

// The two failures of prepare part ways in automatic mode: unavailable moves on to the stream,
// denied exits with 77. In tap mode and in a probe both end the process, unavailable with 1.
const auto unavailable = TapError::unavailable("create-process-tap 2003332927");
const auto denied = TapError::permissionDenied("read tap description 560492391");

TEST(StartUp, DecisionTable) {
    struct Case {
        const char* name;
        Script script;
        Mode mode;
        bool isProbe;
        Log expected;
    };
    // A probe looks at the tap whatever the mode, even Mode::sck, and tears it down after a
    // successful prepare as well. A failed prepare is torn down before its line is reported, hence
    // before any exit or fallback. On an old system no tap is made at all: a probe exits with 2,
    // tap mode with 1, and automatic mode goes to the stream without a line about the tap.
    const Case cases[] = {
        {"probe on an old system",
         {false, {}, false},
         Mode::automatic,
         true,
         {"probe: unsupported", "exit 2"}},
        {"probe, tap prepared",
         {true, {}, false},
         Mode::sck,
         true,
         {"make tap", "prepare", "tear down", "probe: ok", "exit 0"}},
        {"probe, tap unavailable",
         {true, unavailable, false},
         Mode::tap,
         true,
         {"make tap", "prepare", "tear down", "tap-unavailable: create-process-tap 2003332927",
          "exit 1"}},
        {"probe, permission denied",
         {true, denied, false},
         Mode::automatic,
         true,
         {"make tap", "prepare", "tear down", "permission-denied: read tap description 560492391",
          "exit 77"}},
        {"auto, tap prepared",
         {true, {}, false},
         Mode::automatic,
         false,
         {"make tap", "prepare", "capture: tap", "start tap", "adopt tap"}},
        {"auto, tap unavailable falls back after its line",
         {true, unavailable, false},
         Mode::automatic,
         false,
         {"make tap", "prepare", "tear down", "tap-unavailable: create-process-tap 2003332927",
          "make sck", "job", "capture: sck", "adopt sck"}},
        {"auto, permission denied never falls back",
         {true, denied, false},
         Mode::automatic,
         false,
         {"make tap", "prepare", "tear down", "permission-denied: read tap description 560492391",
          "exit 77"}},
        {"auto, a start that ends the process: the line, then the start, and nothing between",
         {true, {}, true},
         Mode::automatic,
         false,
         {"make tap", "prepare", "capture: tap", "start tap"}},
        {"auto on an old system uses the stream silently",
         {false, {}, false},
         Mode::automatic,
         false,
         {"make sck", "job", "capture: sck", "adopt sck"}},
        {"tap, prepared",
         {true, {}, false},
         Mode::tap,
         false,
         {"make tap", "prepare", "capture: tap", "start tap", "adopt tap"}},
        {"tap, unavailable",
         {true, unavailable, false},
         Mode::tap,
         false,
         {"make tap", "prepare", "tear down", "tap-unavailable: create-process-tap 2003332927",
          "exit 1"}},
        {"tap, permission denied",
         {true, denied, false},
         Mode::tap,
         false,
         {"make tap", "prepare", "tear down", "permission-denied: read tap description 560492391",
          "exit 77"}},
        {"tap, a start that ends the process: the line, then the start, and nothing between",
         {true, {}, true},
         Mode::tap,
         false,
         {"make tap", "prepare", "capture: tap", "start tap"}},
        {"tap on an old system",
         {false, {}, false},
         Mode::tap,
         false,
         {"tap-unavailable: process taps need macOS 14.4", "exit 1"}},
        {"sck on a new system",
         {true, {}, false},
         Mode::sck,
         false,
         {"make sck", "job", "capture: sck", "adopt sck"}},
        {"sck on an old system",
         {false, {}, false},
         Mode::sck,
         false,
         {"make sck", "job", "capture: sck", "adopt sck"}},
    };
    // Each row gets a fresh environment, and the whole log is compared, so a step that is missing,
    // added or out of order fails the row.
    for (const auto& c : cases) {
        EXPECT_EQ(runStartUp(c.script, c.mode, c.isProbe), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tovrin::audiotap

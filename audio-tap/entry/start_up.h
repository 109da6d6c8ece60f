// The start-up of the capture tool: the decision table that picks a probe or a back-end, and
// the steps that prepare, start and hand over a capture.
//
// It is written against an environment type so that the decision table can be exercised with
// test doubles of the back-ends; the tool instantiates it with ProcessStartUpEnvironment
// (start_up_environment.h). The environment provides:
//   using Tap, Sck;                        // back-end types
//   bool tapIsSupported();                 // macOS 14.4 or later
//   std::shared_ptr<Tap> makeTap();        // builds no system object
//   std::shared_ptr<Sck> makeSck();
//   void report(tag, message);
//   [[noreturn]] void reportAndExit(tag, message, exitCode);
//   void adopt(std::shared_ptr<Capture>);
//   void startJob(std::function<void()>);  // the asynchronous job of the stream start
//
// Tap back-end contract: std::optional<TapError> prepare(); void start(); void tearDown().
// Stream back-end contract: void start() (returns once capturing; ends the process on failure).
#pragma once

#include "audio-tap/contract/capture.h"
#include "audio-tap/tap/tap_error.h"
#include "command_line.h"
#include "common/report_tags.h"

#include "common/process_exit.h"

#include <memory>
#include <optional>

namespace tovrin::audiotap {

template <typename Environment>
class StartUp {
  public:
    explicit StartUp(Environment& environment) : env_(environment) {}

    // Runs on the start-up work item (a thread of the user-initiated global queue).
    void run(Mode mode, bool isProbe) {
        if (isProbe) {
            probe();
        }
        switch (mode) {
            case Mode::automatic:
                if (env_.tapIsSupported()) {
                    startTap(/*isFallbackAllowed=*/true);
                } else {
                    startSck();
                }
                return;
            case Mode::tap:
                if (!env_.tapIsSupported()) {
                    env_.reportAndExit(tag::tapUnavailable, "process taps need macOS 14.4",
                                       exitFailure);
                }
                startTap(/*isFallbackAllowed=*/false);
                return;
            case Mode::sck:
                startSck();
                return;
        }
    }

    // Prepares a tap; on failure tears it down and hands the error back. A capture handed back
    // with an error is never used again.
    std::optional<TapError> prepareTap(typename Environment::Tap& capture) {
        auto error = capture.prepare();
        if (error) {
            capture.tearDown();
        }
        return error;
    }

    void startTap(bool isFallbackAllowed) {
        auto capture = env_.makeTap();
        auto error = prepareTap(*capture);
        if (!error) {
            // The line comes before the start, so the host knows the back-end even when the
            // device then fails to start (which ends the process with "start-failed").
            env_.report(tag::capture, "tap");
            capture->start();
            env_.adopt(std::move(capture));
            return;
        }
        if (error->kind() == TapError::Kind::permissionDenied) {
            // A refused permission is the user's answer; the stream would ask again.
            env_.reportAndExit(tag::permissionDenied, error->message(), exitPermissionDenied);
        }
        if (!isFallbackAllowed) {
            env_.reportAndExit(tag::tapUnavailable, error->message(), exitFailure);
        }
        env_.report(tag::tapUnavailable, error->message());
        capture.reset();
        startSck();
    }

    // Creates the stream capture here and starts it in an asynchronous job that nothing waits
    // for; the job adopts the capture once it runs (its start ends the process on failure).
    void startSck() {
        auto capture = env_.makeSck();
        env_.startJob([capture, &env = env_] {
            capture->start();
            env.adopt(capture);
        });
    }

    // Answers by exit status whether process-tap capture can work here. Never returns.
    [[noreturn]] void probe() {
        if (!env_.tapIsSupported()) {
            env_.reportAndExit(tag::probe, "unsupported", exitUnsupported);
        }
        auto capture = env_.makeTap();
        auto error = prepareTap(*capture);
        if (error) {
            if (error->kind() == TapError::Kind::unavailable) {
                env_.reportAndExit(tag::tapUnavailable, error->message(), exitFailure);
            }
            env_.reportAndExit(tag::permissionDenied, error->message(), exitPermissionDenied);
        }
        capture->tearDown();
        env_.reportAndExit(tag::probe, "ok", exitNormal);
    }

  private:
    Environment& env_;
};

}  // namespace tovrin::audiotap

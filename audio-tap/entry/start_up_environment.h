// The real environment of the start-up: the real back-ends, the running OS version, the tools'
// report and fail, and the entry layer's adopt.
#pragma once

#include "audio-tap/contract/capture.h"
#include "audio-tap/sck/sck_capture.h"
#include "audio-tap/tap/tap_capture.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovrin::audiotap {

struct ProcessStartUpEnvironment {
    using Tap = TapCapture;
    using Sck = SckCapture;

    bool tapIsSupported();
    std::shared_ptr<Tap> makeTap();
    std::shared_ptr<Sck> makeSck();
    void report(std::string_view tag, std::string_view message);
    [[noreturn]] void reportAndExit(std::string_view tag, std::string_view message, int exitCode);
    void adopt(std::shared_ptr<Capture> capture);
    void startJob(std::function<void()> job);
};

}  // namespace tovrin::audiotap

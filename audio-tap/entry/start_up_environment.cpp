#include "start_up_environment.h"

#include "active_capture.h"

#include "common/process_exit.h"
#include "common/report.h"
#include "platform/darwin.h"
#include "platform/dispatch.h"

namespace tovrin::audiotap {

bool ProcessStartUpEnvironment::tapIsSupported() {
    return darwin::isOperatingSystemAtLeast({14, 4, 0});
}

std::shared_ptr<TapCapture> ProcessStartUpEnvironment::makeTap() {
    return std::make_shared<TapCapture>();
}

std::shared_ptr<SckCapture> ProcessStartUpEnvironment::makeSck() {
    return std::make_shared<SckCapture>(toolState().stopFlag);
}

void ProcessStartUpEnvironment::report(std::string_view tag, std::string_view message) {
    tovrin::report(tag, message);
}

void ProcessStartUpEnvironment::reportAndExit(std::string_view tag, std::string_view message,
                                              int exitCode) {
    tovrin::reportAndExit(tag, message, exitCode);
}

void ProcessStartUpEnvironment::adopt(std::shared_ptr<Capture> capture) {
    audiotap::adopt(std::move(capture));
}

void ProcessStartUpEnvironment::startJob(std::function<void()> job) {
    // The stream start waits on the system's completion handlers; it runs at the start-up's
    // own quality of service and nothing keeps a handle to it.
    dispatch::async(dispatch::globalQueue(dispatch::Qos::userInitiated), std::move(job));
}

}  // namespace tovrin::audiotap

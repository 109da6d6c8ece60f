#include "tap_capture.h"

#include "common/process_exit.h"

namespace tovrin {

namespace {
constexpr const char* notBuiltMessage = "process-tap capture is not built into this version";
}

std::optional<TapError> TapCapture::prepare() {
    return TapError::unavailable(notBuiltMessage);
}

void TapCapture::start() {
    // Unreachable while prepare() always fails; kept honest should a caller skip prepare().
    fail("start-failed", notBuiltMessage, exitFailure);
}

void TapCapture::tearDown() {}

void TapCapture::stop(std::function<void()> then) {
    tearDown();
    then();
}

}  // namespace tovrin

#include "sck_capture.h"

#include "common/process_exit.h"

namespace tovrin {

void SckCapture::start() {
    fail("start-failed", "screen-capture stream capture is not built into this version",
         exitFailure);
}

void SckCapture::stop(std::function<void()> then) {
    then();
}

}  // namespace tovrin

/*
 * Pins the exact bytes of a report on standard error and the exit status when the report also ends
 * the process. The line checks capture descriptor 2 in this process, while the exit checks run in
 * a child.
 */
#include "common/report.h"
#include "common/process_exit.h"

#include "support/descriptor_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

using tovrin_test::captureDescriptor;

TEST(Report, WritesTagColonSpaceMessageLineFeed) {
    struct Case {
        const char* tag;
        const char* message;
        std::string line;
    };
    const Case cases[] = {
        {"capture", "tap", "capture: tap\n"},
        {"bad-argument", "", "bad-argument: \n"},
        {"probe", "two\nlines", "probe: two\nlines\n"},
        {"tap-unavailable", "caf\xC3\xA9", "tap-unavailable: caf\xC3\xA9\n"},
        {"watch", "started", "watch: started\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureDescriptor(2, [&] { report(c.tag, c.message); }), c.line) << c.tag;
    }
    // 7 bytes of tag, 2 of separator, 3 of message and 1 line feed make 13, so no terminating NUL
    // goes out.
    EXPECT_EQ(captureDescriptor(2, [] { report("capture", "tap"); }).size(), 13U);
}

TEST(FailDeathTest, ReportsThenExitsWithTheCode) {
    EXPECT_EXIT(reportAndExit("bad-argument", "--mode=Tap", exitFailure),
                ::testing::ExitedWithCode(1), "^bad-argument: --mode=Tap\n$");
    EXPECT_EXIT(reportAndExit("probe", "ok", exitNormal), ::testing::ExitedWithCode(0),
                "^probe: ok\n$");
    EXPECT_EXIT(reportAndExit("permission-denied", "x", exitPermissionDenied),
                ::testing::ExitedWithCode(77), "^permission-denied: x\n$");
}

}  // namespace
}  // namespace tovrin

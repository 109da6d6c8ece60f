// Which of the shareable applications the stream back-end leaves out, and which stream errors
// it takes for the user's refusal. Pure rules over values; no simulated Mac needed.
#include "audio-tap/contract/product_exclusion.h"
#include "audio-tap/sck/sck_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using screencapture::SCRunningApplication;
using screencapture::SCRunningApplicationPtr;
using tovrin::audiotap::SckCapture;

constexpr pid_t parent = 700;

// The name is the same for every entry, so a match can come only from the pid or the bundle
// identifier.
SCRunningApplicationPtr app(pid_t pid, const char* bundle) {
    return std::make_shared<const SCRunningApplication>(pid, bundle, "App");
}

TEST(ProductApplications, TheParentsApplicationAndItsDotSuffixedHelpersOnly) {
    struct Row {
        const char* name;
        std::vector<SCRunningApplicationPtr> applications;
        std::vector<pid_t> expected;
    };
    // The entry with the parent's pid supplies the bundle identifier; an entry is left out when
    // its own is equal or continues it after a dot. With com.tovrin.desktop, pid 11 matches, and
    // so does pid 15 with nothing after the dot, while com.tovrin.desktopx and the shorter
    // com.tovrin do not. An empty identifier must match nothing, or every entry without one, and
    // .helper too, would go out with the parent.
    const Row rows[] = {
        {"parent, its helpers, and look-alikes",
         {app(10, "com.example.browser"), app(parent, "com.tovrin.desktop"),
          app(11, "com.tovrin.desktop.helper"), app(12, "com.tovrin.desktopx"),
          app(13, "com.tovrin.desktop.helper.renderer"), app(14, "com.tovrin"),
          app(15, "com.tovrin.desktop.")},
         {parent, 11, 13, 15}},
        {"the parent is not among the applications",
         {app(10, "com.tovrin.desktop"), app(11, "com.tovrin.desktop.helper")},
         {}},
        {"the parent has no bundle identifier",
         {app(parent, ""), app(11, ""), app(12, ".helper")},
         {}},
        {"the first application with the parent's pid decides",
         {app(parent, "com.first"), app(parent, "com.second"), app(20, "com.second.helper"),
          app(21, "com.first.helper")},
         {parent, 21}},
        {"another copy of the product's application is left out too",
         {app(parent, "com.tovrin.desktop"), app(30, "com.tovrin.desktop")},
         {parent, 30}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<pid_t> excluded;
        for (const auto& application : SckCapture::productApplications(row.applications, parent)) {
            excluded.push_back(application->processID());
        }
        // Whole vectors are compared, so the order of the applications counts, and the second
        // entry with pid 700, whose bundle is com.second, must not add another 700.
        EXPECT_EQ(excluded, row.expected);
    }
}

TEST(StreamErrors, OnlyTheDeclineCodeInTheStreamDomainIsTheUsersRefusal) {
    const std::string domain = screencapture::SCStreamErrorDomain;
    struct Row {
        std::string domain;
        std::int64_t code;
        bool declined;
    };
    // Domain and code must both match exactly: a neighbouring code, the code without its sign,
    // another domain or one trailing space each turn the answer to false.
    const Row rows[] = {
        {domain, -3801, true},        {domain, -3802, false},
        {domain, 3801, false},        {"NSOSStatusErrorDomain", -3801, false},
        {domain + " ", -3801, false},
    };
    for (const auto& row : rows) {
        auto error = std::make_shared<const foundation::NSError>(row.domain, row.code, "text");
        EXPECT_EQ(SckCapture::isUserDeclined(error), row.declined) << row.domain << row.code;
    }
    // A null error is not a refusal.
    EXPECT_FALSE(SckCapture::isUserDeclined(nullptr));
    EXPECT_EQ(SckCapture::describe(std::make_shared<const foundation::NSError>(
                  domain, -3801, "The user declined TCCs")),
              domain + " -3801: The user declined TCCs");
}

}  // namespace

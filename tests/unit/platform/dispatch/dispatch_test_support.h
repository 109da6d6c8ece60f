// Small helpers shared by the Dispatch tests.
#pragma once

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dispatch_test {

inline constexpr std::int64_t millisecond = 1'000'000;

// A deadline `ms` milliseconds from now.
inline dispatch::Time inMilliseconds(std::int64_t ms) {
    return dispatch::time(dispatch::timeNow, ms * millisecond);
}

// How long the tests wait for something that should happen promptly before calling it lost.
// Generous, because sanitizer builds on a loaded two-core machine can be slow.
inline dispatch::Time patience() {
    return inMilliseconds(10'000);
}

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

}  // namespace dispatch_test

// What a double may hold that no integer or decimal text of ours can: NaN, the infinities, and
// magnitudes beyond the signed 64-bit range. Sample rates come as doubles from the system, and
// every place that turns one into an integer or a text checks it here first.
#pragma once

#include <cmath>
#include <optional>
#include <string_view>

namespace tovrin {

// 2^63 as a double; every double strictly inside (-int64Limit, int64Limit) truncates into an
// int64 without undefined behaviour.
inline constexpr double int64Limit = 9223372036854775808.0;

// True when truncating `value` toward zero gives a signed 64-bit integer: false for NaN, the
// infinities and magnitudes of 2^63 and above.
constexpr bool truncatesToInt64(double value) {
    return value > -int64Limit && value < int64Limit;
}

// "nan", "inf" or "-inf" for a value that is not finite (a NaN of either sign is "nan");
// nothing for a finite value.
inline std::optional<std::string_view> nonFiniteText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return std::nullopt;
}

}  // namespace tovrin

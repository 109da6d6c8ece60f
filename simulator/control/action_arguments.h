// Checks of the arguments of scripted actions ("tovrin-sim ctl do ACTION JSON"), shared by the
// services that register actions, so that each refuses a wrong argument the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace sim::control {

// True when `value` is a JSON integer from min to max: not a float, a string or a boolean.
inline bool isIntegerInRange(const nlohmann::json& value, std::int64_t min, std::int64_t max) {
    if (!value.is_number_integer()) {
        return false;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return (min <= 0 || number >= static_cast<std::uint64_t>(min)) &&
               number <= static_cast<std::uint64_t>(max);
    }
    const auto number = value.get<std::int64_t>();
    return number >= min && number <= max;
}

}  // namespace sim::control

// Checks of the arguments of scripted actions ("tovrin-sim ctl do ACTION JSON"), shared by the
// services that register actions, so that each refuses a wrong argument the same way.
#pragma once

#include "wire/json_fields.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace sim::control {

// True when `value` is a JSON integer from min to max: not a float, a string or a boolean.
inline bool isIntegerInRange(const nlohmann::json& value, std::int64_t min, std::int64_t max) {
    return value.is_number_integer() && wire::isIntegerIn(value, min, max);
}

}  // namespace sim::control

// Members of a request's arguments read with their type and range checked. A plain get<T>() of
// nlohmann::json converts whatever number it finds: 2^32 + 1 read as a 32-bit id is 1, 16000.9
// read as an integer is 16000, and -1 read as unsigned is 2^64 - 1. A client's numbers go
// through these instead; what is out of range throws std::invalid_argument naming the member
// and its range, which the daemon answers to the client.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim::wire {

// Whether `value` is an integer from low to high (a JSON integer, or a number without a
// fraction, as JavaScript writes 48000.0).
template <std::integral T>
bool isIntegerIn(const nlohmann::json& value, T low, T high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return std::cmp_less_equal(number, high) && std::cmp_greater_equal(number, low);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return std::cmp_less_equal(number, high) && std::cmp_greater_equal(number, low);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) && number == std::trunc(number) &&
               number >= static_cast<double>(low) && number <= static_cast<double>(high);
    }
    return false;
}

template <std::integral T>
T integerOf(const nlohmann::json& value, const std::string& name,
            T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
    if (!isIntegerIn(value, low, high)) {
        throw std::invalid_argument(name + " must be an integer from " + std::to_string(low) +
                                    " to " + std::to_string(high) + "; it is " +
                                    value.dump().substr(0, 40));
    }
    return value.is_number_float() ? static_cast<T>(value.get<double>()) : value.get<T>();
}

// The member `name` of `object`, an integer from low to high.
template <std::integral T>
T integerMember(const nlohmann::json& object, const char* name,
                T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
    return integerOf<T>(object.at(name), name, low, high);
}

// The member `name` of `object`, a finite number from low to high.
inline double numberMember(const nlohmann::json& object, const char* name, double low,
                           double high) {
    const auto& value = object.at(name);
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low ||
        value.get<double>() > high) {
        throw std::invalid_argument(
            std::string(name) + " must be a number from " + nlohmann::json(low).dump() + " to " +
            nlohmann::json(high).dump() + "; it is " + value.dump().substr(0, 40));
    }
    return value.get<double>();
}

// The member `name` of `object`, a list of at most `maxEntries` processes (pids or process
// objects), each an integer from low to high.
template <std::integral T>
std::vector<T> processListMember(const nlohmann::json& object, const char* name,
                                 std::size_t maxEntries, T low = std::numeric_limits<T>::min(),
                                 T high = std::numeric_limits<T>::max()) {
    const auto& value = object.at(name);
    if (!value.is_array()) {
        throw std::invalid_argument(std::string(name) + " must be a list");
    }
    if (value.size() > maxEntries) {
        throw std::invalid_argument(std::string(name) + " lists " + std::to_string(value.size()) +
                                    " processes, over the limit of " + std::to_string(maxEntries));
    }
    std::vector<T> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        list.push_back(
            integerOf<T>(value[i], std::string(name) + "[" + std::to_string(i) + "]", low, high));
    }
    return list;
}

}  // namespace sim::wire

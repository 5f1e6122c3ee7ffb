#pragma once
// How log lines write values that came in as JSON: text as it is, true/false
// as "True"/"False", an absent value as "null", anything else as JSON.

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "study_server/app/app_log.h"

namespace velkor {

inline constexpr const char* kAbsentWord = "null";

template <typename Json>
std::string log_text(const Json& value) {
    if (value.is_string()) return value.template get<std::string>();
    if (value.is_boolean()) return log_bool(value.template get<bool>());
    if (value.is_null()) return kAbsentWord;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `value` with `decimals` digits after a point, like "%.*f" in the C locale.
// printf would follow the process locale, which the window toolkit sets from
// the user's environment ("120,5" under a German one).
inline std::string fixed_decimals(double value, int decimals) {
    char text[400];  // room for the largest double with the decimals used here
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) return "?";
    return std::string(text, result.ptr);
}

}  // namespace velkor

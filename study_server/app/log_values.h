#pragma once
// How log lines write values that came in as JSON: text as it is, true/false
// as "True"/"False", an absent value as "null", anything else as JSON.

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

}  // namespace velkor

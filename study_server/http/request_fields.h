#pragma once
// Reading fields of a request: the decoded body of a POST and the query
// string of a GET. Unusable values end the request with BadRequest (400).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velkor {

// The member `name` of the body, or nullptr when the body has none.
const nlohmann::json* body_field(const nlohmann::json& body, const char* name);

// A whole number from a JSON value: a number loses its fraction, a text
// holding a decimal whole number (blanks around it allowed) is read.
// Anything else throws BadRequest naming the field.
long long whole_number(const nlohmann::json& value, const std::string& field);
long long whole_number_text(const std::string& text, const std::string& field);

// The first value of query parameter `name` in a raw request target,
// percent-decoded; nothing when the parameter is missing or empty.
std::optional<std::string> first_query_value(const std::string& target, const std::string& name);

// The same value with its members in the order they were written.
nlohmann::ordered_json to_ordered(const nlohmann::json& value);

}  // namespace velkor

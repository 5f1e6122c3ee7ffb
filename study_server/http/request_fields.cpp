/*
 * Reads values from a decoded POST body and from a raw GET target, and turns unusable input into
 * BadRequest so the request ends with a 400. whole_number accepts JSON integers, floats (with the
 * fraction dropped) and decimal text, which it hands to whole_number_text. first_query_value
 * splits the query at '&' and percent-decodes names and values with a local helper. to_ordered
 * rebuilds a parsed value recursively as ordered_json.
 */
#include "study_server/http/request_fields.h"

#include <cmath>
#include <limits>

#include "study_server/http/http_error.h"

namespace velkor {

// Any non-object body, such as an array or null, simply has no members, so this returns nullptr
// instead of throwing.
const nlohmann::json* body_field(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

// Blanks at both ends are trimmed, one leading sign is allowed, and every remaining character must
// be a digit. For example, " -42 " gives digits "-42", so negative is true, value is 42 and the
// result is -42.
long long whole_number_text(const std::string& text, const std::string& field) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    // A text made only of blanks leaves digits empty, so the check just below throws because pos
    // equals size (0).
    const std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < digits.size() && (digits[pos] == '+' || digits[pos] == '-')) negative = digits[pos++] == '-';
    if (pos == digits.size()) throw BadRequest(field + " must be a whole number, got '" + text + "'");
    unsigned long long value = 0;
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; pos < digits.size(); ++pos) {
        const char c = digits[pos];
        if (c < '0' || c > '9') throw BadRequest(field + " must be a whole number, got '" + text + "'");
        value = value * 10 + static_cast<unsigned long long>(c - '0');
        if (value > limit) throw BadRequest(field + " is too large: '" + text + "'");
    }
    // value is at most LLONG_MAX here, so negating it stays in range.
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

long long whole_number(const nlohmann::json& value, const std::string& field) {
    if (value.is_number_integer()) {
        // An unsigned JSON integer above LLONG_MAX would not fit the long long being returned.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            throw BadRequest(field + " is too large");
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // trunc rounds toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double truncated = std::trunc(value.get<double>());
        // 9.2e18 is just below LLONG_MAX (about 9.22e18), so the cast below stays in range. NaN
        // and infinities fail the isfinite test.
        if (!std::isfinite(truncated) || std::fabs(truncated) >= 9.2e18) throw BadRequest(field + " is too large");
        return static_cast<long long>(truncated);
    }
    // Because text goes through whole_number_text, "12" and 12 give the same result.
    if (value.is_string()) return whole_number_text(value.get<std::string>(), field);
    // Booleans, null, arrays and objects are refused, and the message shows the value as JSON.
    throw BadRequest(field + " must be a whole number, got " + value.dump());
}

namespace {

// -1 marks a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-style decoding turns '+' into a space and %XX into that byte. A '%' without two hex digits
// after it is kept as it is. For example, "a%2Bb+c" becomes "a+b c".
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // The bounds test above keeps both hex digits inside the text, and i += 2 skips over
            // them.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Anything after '#' is dropped, and pairs with no '=' are ignored. The first pair whose decoded
// name matches and whose decoded value is not empty wins, so "?n=&n=3" yields "3".
std::optional<std::string> first_query_value(const std::string& target, const std::string& name) {
    const auto question = target.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::string query = target.substr(question + 1);
    if (const auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    std::size_t start = 0;
    // Using <= lets the empty piece after a trailing '&' be examined too. After the last piece,
    // start becomes size + 1 and the loop ends.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals != std::string::npos && percent_decoded(pair.substr(0, equals)) == name) {
            std::string value = percent_decoded(pair.substr(equals + 1));
            if (!value.empty()) return value;  // an empty value counts as missing
        }
        start = end + 1;
    }
    return std::nullopt;
}

nlohmann::ordered_json to_ordered(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, member] : value.items()) out[key] = to_ordered(member);
        return out;
    }
    case nlohmann::json::value_t::array: {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& element : value) out.push_back(to_ordered(element));
        return out;
    }
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    // Returning nullptr gives JSON null, which covers null and every other type not listed, such
    // as a discarded value.
    default: return nullptr;
    }
}

}  // namespace velkor

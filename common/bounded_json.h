#pragma once
// Parsing JSON that came from outside the program (request bodies, cloud
// replies, bridge files, outbox entries, settings, stored recordings). A
// nesting limit keeps hostile input from exhausting the stack in code that
// walks the value, and every parser failure, numbers out of range included,
// comes back as one error text instead of an exception of some kind.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkor {

inline constexpr int kMaxJsonDepth = 64;

namespace detail {
struct JsonTooDeep : std::runtime_error {
    JsonTooDeep() : std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}
};
}  // namespace detail

// The value, or a discarded value (is_discarded()) with `error` set when the
// text is not JSON, nests too deeply or holds a number out of range.
template <class Json = nlohmann::json>
Json parse_outside_json(std::string_view text, std::string* error = nullptr) {
    // depth counts the containers around the one that starts.
    auto limit = [](int depth, typename Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw detail::JsonTooDeep();
        return true;
    };
    try {
        return Json::parse(text, limit, true);
    } catch (const detail::JsonTooDeep& e) {
        if (error) *error = e.what();
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = e.what();
    }
    return Json(Json::value_t::discarded);
}

}  // namespace velkor

/*
 * Escapes values for the two places the study page holds them. html_escape is for markup;
 * script_string_literal and script_array_literal JSON-encode a value and then pass it through
 * script_safe for the inline script. fill_template splices the already-escaped values into a page
 * file wherever it finds {{name}}.
 */
#include "markup_text.h"

#include "common/bounded_json.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velkor {

std::string html_escape(std::string_view text) {
    std::string out;
    // Reserves one extra eighth as a guess for entities; the string still grows beyond that when
    // needed.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// JSON text from nlohmann's dump has these characters only inside strings,
// where a \u escape means the same; escaping them keeps "</script>" and
// "<!--" out of the script element. U+2028/U+2029 end a statement in older
// script engines.
std::string script_safe(const std::string& json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        char c = json_text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
                   (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
            out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string script_string_literal(std::string_view text) {
    return script_safe(dump_json(nlohmann::json(std::string(text))));
}

std::string script_array_literal(std::string_view json_text) {
    nlohmann::json parsed = velkor::parse_outside_json(json_text);
    // Unparseable text and any non-array value, such as an object or a string, both yield the
    // empty array literal.
    if (parsed.is_discarded() || !parsed.is_array()) {
        return "[]";
    }
    return script_safe(dump_json(parsed));
}

std::string fill_template(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            throw std::logic_error("page template has an unclosed {{ at offset " + std::to_string(open));
        }
        // Trace: for "a{{x}}b" with x = "1", open is 1, close is 4 and name is "x". "a" and "1"
        // are appended, pos moves to 6, and the tail "b" gives "a1b". Names are matched exactly,
        // spaces included.
        std::string_view name = text.substr(open + 2, close - open - 2);
        auto found = values.find(name);
        if (found == values.end()) {
            throw std::logic_error("page template names an unknown value {{" + std::string(name) + "}}");
        }
        out.append(text.substr(pos, open - pos));
        out.append(found->second);
        // Scanning resumes in the template after the closing braces, never inside the inserted
        // value.
        pos = close + 2;
    }
}

}  // namespace velkor

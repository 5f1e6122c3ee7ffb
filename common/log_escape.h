#pragma once
// Log lines carry values from outside (aircraft type, e-mail, identifiers,
// request paths). Control characters in them are written as escapes, so no
// value can end a line and write a record of its own.

#include <cstdio>
#include <string>
#include <string_view>

namespace velkor {

inline void append_log_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                out += escape;
            }
        }
    }
}

inline std::string log_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_log_escaped(out, text);
    return out;
}

}  // namespace velkor

#pragma once
// Turning values into text that cannot leave its place in the document: HTML
// for markup, script literals for the inline script, and the small {{name}}
// templates the page files are written in.

#include <map>
#include <string>
#include <string_view>

namespace velkor {

// Escapes & < > " ' so the value is plain text in element content and in
// quoted attribute values alike.
std::string html_escape(std::string_view text);

// A JSON-encoded string literal that is also safe inside an inline script:
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes, so no value can
// end the script element or the statement. Invalid UTF-8 is replaced.
std::string script_string_literal(std::string_view text);

// The JSON array in `json_text` re-encoded as a safe script literal (as
// above). Text that is not a JSON array gives "[]".
std::string script_array_literal(std::string_view json_text);

// Replaces every {{name}} in `text` with values.at(name), in one pass (a
// value is never scanned again). A name without a value is a mistake in the
// page files and throws std::logic_error naming it.
std::string fill_template(std::string_view text, const std::map<std::string, std::string, std::less<>>& values);

}  // namespace velkor

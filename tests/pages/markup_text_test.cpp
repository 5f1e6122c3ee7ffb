/*
 * Tests the helpers that put outside values into the generated page: html_escape for markup text
 * and attributes, script_string_literal and script_array_literal for values inside the inline
 * script, and fill_template for {{name}} slots. The script-literal tests compare the exact output
 * and also parse it with nlohmann::json. A change in escaping style therefore fails the exact
 * comparison, while a change that loses data fails the parse.
 */
#include "markup_text.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velkor {
namespace {

TEST(HtmlEscape, EscapesEveryCharacterThatCanEndTextOrAnAttribute) {
    // Every character that can end text or an attribute value becomes an entity, and the existing
    // &amp; is escaped again to &amp;amp;, so already-escaped input is not detected.
    EXPECT_EQ(html_escape(R"(<a href="x" title='y'>&amp;</a>)"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    // Non-ASCII UTF-8 passes through unchanged; only the markup characters are rewritten.
    EXPECT_EQ(html_escape("Zürich ✓"), "Zürich ✓");
    EXPECT_EQ(html_escape(""), "");
}

// One parameter row; name becomes the test's suffix, so it must be a valid gtest name.
struct LiteralCase {
    std::string name;
    std::string input;
    std::string expected;
};

class ScriptStringLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(ScriptStringLiteral, IsAJsonStringThatCannotLeaveTheScript) {
    const std::string literal = script_string_literal(GetParam().input);
    EXPECT_EQ(literal, GetParam().expected);
    // With no raw angle bracket left, neither </script> nor <!-- can form inside the literal,
    // whatever the input.
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find('>'), std::string::npos);
    // Whatever the escaping, a JSON reader gets the value back.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ScriptStringLiteral,
    testing::Values(LiteralCase{"Plain", "VIDEO", R"("VIDEO")"},
                    LiteralCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                    LiteralCase{"ScriptEnd", "</script><script>alert(1)</script>",
                                R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
                    LiteralCase{"CommentOpen", "<!--", R"("\u003c!--")"},
                    LiteralCase{"Ampersand", "a&b", R"("a\u0026b")"},
                    LiteralCase{"LineBreak", "line\nbreak", R"("line\nbreak")"},
                    LiteralCase{"LineSeparators", "x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
                    LiteralCase{"Empty", "", R"("")"}),
    [](const testing::TestParamInfo<LiteralCase>& info) { return info.param.name; });

TEST(ScriptStringLiteralInvalidUtf8, IsReplacedInsteadOfThrowing) {
    // 0xff never occurs in valid UTF-8; the literal is split so the hex escape does not swallow
    // the B.
    const std::string literal = script_string_literal("A\xff" "B");
    // With exceptions off, a bad literal parses to a discarded value instead of throwing, so the
    // ASSERT can print the literal.
    const auto parsed = nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << literal;
    // Only the ends are checked; what replaces the bad byte is left open.
    EXPECT_EQ(parsed.get<std::string>().front(), 'A');
    EXPECT_EQ(parsed.get<std::string>().back(), 'B');
}

TEST(ScriptArrayLiteral, KeepsAnArrayAndRejectsEverythingElse) {
    // A valid array comes back re-serialised compactly, without the space after the comma.
    EXPECT_EQ(script_array_literal(R"(["/static/briefings/lowi-01.jpg", "/static/briefings/lowi-02.jpg"])"),
              R"(["/static/briefings/lowi-01.jpg","/static/briefings/lowi-02.jpg"])");
    EXPECT_EQ(script_array_literal("[]"), "[]");
    EXPECT_EQ(script_array_literal(R"(["</script>"])"), R"(["\u003c/script\u003e"])");
    // Not an array: the text would otherwise land in the script as code.
    EXPECT_EQ(script_array_literal("[1, 2]; alert(1); //"), "[]");
    // An object is valid JSON but not an array, so it is refused as well; empty input gives []
    // rather than an error.
    EXPECT_EQ(script_array_literal(R"({"a": 1})"), "[]");
    EXPECT_EQ(script_array_literal(""), "[]");
}

TEST(FillTemplate, FillsEverySlotOnceWithoutRescanningValues) {
    const std::map<std::string, std::string, std::less<>> values{{"a", "{{b}}"}, {"b", "B"}};
    // The value of a is itself {{b}}, so rescanning would give xByBzB; a single pass leaves {{b}}
    // as plain text.
    EXPECT_EQ(fill_template("x{{a}}y{{b}}z{{a}}", values), "x{{b}}yBz{{b}}");
    EXPECT_EQ(fill_template("no slots", values), "no slots");
}

TEST(FillTemplate, NamesAnUnknownOrUnclosedSlot) {
    const std::map<std::string, std::string, std::less<>> values{{"a", "A"}};
    try {
        (void)fill_template("{{a}} {{missing}}", values);
        FAIL() << "expected std::logic_error";
    } catch (const std::logic_error& e) {
        // The message must name the slot, so a template typo can be traced.
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    // An opening {{ without a closing }} is also a logic_error.
    EXPECT_THROW((void)fill_template("{{a", values), std::logic_error);
}

}  // namespace
}  // namespace velkor

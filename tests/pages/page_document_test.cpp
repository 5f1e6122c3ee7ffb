/*
 * Tests generate_multipage_html, which builds the whole study page from a participant id, a group,
 * a starting page, a test flag, two briefing types, two image lists given as JSON arrays and two
 * video URLs. document_for supplies fixed arguments, count finds substrings and active_pages
 * collects the ids of pages marked active. The tests check which page is active, where each
 * parameter lands and how it is escaped, and that the single inline script ends the body. They
 * also check that every id the script in page_files::page_js looks up exists exactly once in the
 * markup.
 */
#include "page_document.h"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "page_files.h"

namespace velkor {
namespace {

// The spaces after the commas let the tests see that the page re-serialises the lists compactly.
const std::string kLowi =
    R"(["/static/briefings/lowi-01.jpg", "/static/briefings/lowi-02.jpg", "/static/briefings/lowi-03.jpg"])";
const std::string kParo = R"(["/static/briefings/paro-01.jpg", "/static/briefings/paro-02.jpg"])";

// The arguments are distinct so expectations can name exact values: QWER as participant, B as
// group, PDF then VIDEO as briefing types, and two different URLs to tell the videos apart.
std::string document_for(int page, bool is_test = false) {
    return generate_multipage_html("QWER", "B", page, is_test, "PDF", "VIDEO", kLowi, kParo,
                                   "https://cloud.example/static/videos/vid01.mov",
                                   "https://cloud.example/static/videos/vid02.mov");
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Steps only one past each match, so overlapping matches are counted: count("aaa", "aa") gives
    // 2.
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

std::string active_pages(const std::string& html) {
    std::string found;
    // Matches only an id directly followed by class="page active; \d is one digit, so only page-0
    // to page-9 can be found.
    const std::regex active(R"re(id="(page-\d)" class="page active)re");
    for (std::sregex_iterator it(html.begin(), html.end(), active), end; it != end; ++it) {
        found += (*it)[1].str() + " ";
    }
    return found;
}

TEST(PageDocument, MarksExactlyTheStartingPageActive) {
    // Page 8 is left out because the document has no page-8 element; the next test covers it.
    for (int page : {1, 2, 3, 4, 5, 6, 7, 9}) {
        const std::string html = document_for(page);
        EXPECT_EQ(active_pages(html), "page-" + std::to_string(page) + " ") << "page " << page;
        EXPECT_NE(html.find("const INITIAL_PAGE = " + std::to_string(page) + ";"), std::string::npos);
        EXPECT_NE(html.find(R"(<span id="current-page-display">)" + std::to_string(page) + "</span>"),
                  std::string::npos);
    }
}

TEST(PageDocument, PageWithoutElementShowsNoPageButKeepsTheNumber) {
    // 8 lies inside the range but has no element, while 0 and 12 lie outside it. None of them gets
    // an active page, yet the number still reaches INITIAL_PAGE and the page display as given.
    for (int page : {8, 0, 12}) {
        const std::string html = document_for(page);
        EXPECT_EQ(active_pages(html), "") << "page " << page;
        EXPECT_NE(html.find(R"(<span id="current-page-display">)" + std::to_string(page) + "</span>"),
                  std::string::npos);
        EXPECT_NE(html.find("const INITIAL_PAGE = " + std::to_string(page) + ";"), std::string::npos);
    }
    // Shows that page 8 is absent from the markup, not merely never marked active.
    EXPECT_EQ(document_for(1).find(R"(id="page-8")"), std::string::npos);
}

TEST(PageDocument, PlacesEveryParameter) {
    const std::string html = document_for(3, true);
    EXPECT_NE(html.find("<title>MSFS Velkor Research - Participant QWER</title>"), std::string::npos);
    // The count is exact, so placing the participant id anywhere new, such as in the script, must
    // change this number.
    EXPECT_EQ(count(html, "QWER"), 3u);  // title, page 1, page 9
    EXPECT_NE(html.find("Test Group: B | Briefing Type: <span class=\"font-bold text-yellow-400\">PDF</span>"),
              std::string::npos);
    EXPECT_NE(html.find("Test Group: B | Briefing Type: <span class=\"font-bold text-yellow-400\">VIDEO</span>"),
              std::string::npos);
    EXPECT_NE(html.find("Assigned: Group B | Active: <span id=\"active-group\">B</span>"), std::string::npos);
    EXPECT_NE(html.find("Use Assigned (Group B)"), std::string::npos);
    // The first video URL must appear twice, once with each source type.
    EXPECT_NE(html.find(R"(<source src="https://cloud.example/static/videos/vid01.mov" type="video/mp4">)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(<source src="https://cloud.example/static/videos/vid01.mov" type="video/quicktime">)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(const BRIEFING_TYPE_1 = "PDF";)"), std::string::npos);
    EXPECT_NE(html.find(R"(const LOWI_VIDEO = "https://cloud.example/static/videos/vid01.mov";)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(const PARO_VIDEO = "https://cloud.example/static/videos/vid02.mov";)"),
              std::string::npos);
    // Checks only the start of LOWI_IMAGES, which is enough to show the compact re-serialisation.
    EXPECT_NE(html.find(R"(const LOWI_IMAGES = ["/static/briefings/lowi-01.jpg","/static/briefings/lowi-02.jpg",)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(const PARO_IMAGES = ["/static/briefings/paro-01.jpg","/static/briefings/paro-02.jpg"];)"),
              std::string::npos);
    EXPECT_EQ(html.find("{{"), std::string::npos) << "an unfilled slot";
}

TEST(PageDocument, TestFlagTicksTheCheckboxAndSetsTheStatus) {
    const std::string test = document_for(1, true);
    // The re delimiter is needed because the text contains )" which would end a plain R"( literal.
    EXPECT_NE(test.find(R"re(id="test-mode-checkbox" onchange="toggleTestMode()" class="mr-2 w-4 h-4" checked>)re"),
              std::string::npos);
    EXPECT_NE(test.find(R"(<span id="test-status">TEST</span>)"), std::string::npos);
    const std::string real = document_for(1, false);
    EXPECT_NE(real.find(R"re(id="test-mode-checkbox" onchange="toggleTestMode()" class="mr-2 w-4 h-4">)re"),
              std::string::npos);
    EXPECT_NE(real.find(R"(<span id="test-status">REAL</span>)"), std::string::npos);
}

TEST(PageDocument, HostileValuesStayInTheirPlace) {
    const std::string evil = R"(</script><script>alert("x")</script><b onmouseover='y'>)";
    // Every text parameter gets the same hostile value. LOWI gets a valid array holding a script
    // end, and PARO gets text that is only valid as code.
    const std::string html = generate_multipage_html(evil, evil, 2, false, evil, evil, "[\"" + std::string("</script>") + "\"]",
                                                     "1]; alert(1); [", evil, evil);
    // The only script element is the document's own.
    EXPECT_EQ(count(html, "<script"), 1u);
    // Exactly one opening and one closing tag means no injected script element survived in either
    // markup or script.
    EXPECT_EQ(count(html, "</script>"), 1u);
    EXPECT_EQ(html.find("<b onmouseover"), std::string::npos);
    // In the markup the value appears entity-escaped, quotes included.
    EXPECT_NE(html.find("&lt;/script&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;b onmouseover=&#39;y&#39;&gt;"),
              std::string::npos);
    EXPECT_NE(html.find(R"(const BRIEFING_TYPE_1 = "\u003c/script\u003e\u003cscript\u003ealert(\"x\")\u003c/script\u003e)"),
              std::string::npos);
    EXPECT_NE(html.find("const LOWI_IMAGES = [\"\\u003c/script\\u003e\"];"), std::string::npos);
    // The non-array PARO text collapses to an empty array.
    EXPECT_NE(html.find("const PARO_IMAGES = [];"), std::string::npos);
}

TEST(PageDocument, OneInlineScriptAtTheEndOfTheBody) {
    const std::string html = document_for(1);
    const std::size_t script = html.find("<script>");
    ASSERT_NE(script, std::string::npos);
    EXPECT_EQ(count(html, "<script"), 1u);
    // The script comes after the last page element, so the elements it reaches exist when an
    // inline script at that point runs.
    EXPECT_GT(script, html.rfind("id=\"page-9\""));
    const std::size_t body_end = html.find("</body>");
    EXPECT_LT(html.find("</script>"), body_end);
    // Only white space between the script and the end of the body.
    const std::size_t after = html.find("</script>") + 9;
    EXPECT_EQ(html.substr(after, body_end - after).find_first_not_of(" \n"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("href=\"/static/css/velkor.css\""), std::string::npos);
    EXPECT_NE(html.find("✓ Study Complete!"), std::string::npos);
}

// The script finds its elements by id; a renamed id in the markup would
// silently break a page.
TEST(PageDocument, EveryElementTheScriptUsesExists) {
    const std::string html = document_for(1);
    // page_js is the script source placed in the page; its byId calls are scanned as text.
    const std::string script(page_files::page_js);
    std::set<std::string> ids;
    // Captures the id inside byId('...') and whether + suffix follows; a suffixed lookup adds the
    // id with -vqpr appended as well as the bare id.
    const std::regex by_id(R"re(byId\('([a-z0-9-]+)'( \+ suffix)?\))re");
    for (std::sregex_iterator it(script.begin(), script.end(), by_id), end; it != end; ++it) {
        ids.insert((*it)[1].str());
        if ((*it)[2].matched) {
            ids.insert((*it)[1].str() + "-vqpr");
        }
    }
    // A floor on the ids found, so a regex that matches nothing cannot let the test pass with no
    // checks.
    ASSERT_GT(ids.size(), 40u);
    for (const auto& id : ids) {
        // Exactly one element per id: none means the lookup finds nothing, and two make it
        // ambiguous.
        EXPECT_EQ(count(html, "id=\"" + id + "\""), 1u) << id;
    }
}

}  // namespace
}  // namespace velkor

/*
 * Tests reading study_texts.json, which holds the study's title, reference, researcher and policy
 * link shown in the ethics text and the page. read_study_texts starts from the example defaults in
 * StudyTexts and collects each problem in a vector. load_study_texts reads from a folder into the
 * state used by get_ethics_text and generate_multipage_html and returns a report for the log,
 * empty when nothing went wrong. Each test gets its own temporary folder, and TearDown reloads
 * from a missing path so that later tests see the defaults again.
 */
#include "study_texts.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_document.h"

namespace velkor {
namespace {

class StudyTextsFile : public testing::Test {
protected:
    void SetUp() override {
        // The run's random seed and the test name together keep folders apart between tests and
        // between runs.
        dir_ = std::filesystem::temp_directory_path() /
               ("velkor_pages_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        load_study_texts(dir_ / "absent");  // back to the example texts for other tests
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path write(const std::string& content) {
        const auto file = dir_ / "study_texts.json";
        // Binary mode writes the bytes as given, with no newline translation on Windows.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::filesystem::path dir_;
};

TEST_F(StudyTextsFile, MissingMembersKeepTheExampleValues) {
    std::vector<std::string> problems;
    const StudyTexts texts =
        read_study_texts(write(R"({"title": "Real Study", "policy_url": "https://uni.test/privacy"})"), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(texts.title, "Real Study");
    EXPECT_EQ(texts.policy_url, "https://uni.test/privacy");
    // A member absent from the file keeps its default, compared against a freshly built
    // StudyTexts.
    EXPECT_EQ(texts.reference, StudyTexts{}.reference);
}

TEST_F(StudyTextsFile, EachProblemIsReportedAndTheRestIsUsed) {
    std::vector<std::string> problems;
    // A wrong type and an unknown member each give one problem, title's before colour's, while the
    // valid reference is still used.
    const StudyTexts texts =
        read_study_texts(write(R"({"title": 42, "reference": "R-1", "colour": "blue"})"), problems);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("\"title\" must be a text"), std::string::npos);
    EXPECT_NE(problems[1].find("unknown member \"colour\""), std::string::npos);
    // The mistyped title keeps its default and is not converted.
    EXPECT_EQ(texts.title, StudyTexts{}.title);
    EXPECT_EQ(texts.reference, "R-1");
}

TEST_F(StudyTextsFile, MalformedFileFallsBackToTheExamples) {
    // A truncated object, an array and an empty file each give exactly one problem, saying the
    // file is not a JSON object.
    for (const char* content : {"{\"title\": ", "[1, 2]", ""}) {
        std::vector<std::string> problems;
        const StudyTexts texts = read_study_texts(write(content), problems);
        ASSERT_EQ(problems.size(), 1u) << content;
        EXPECT_NE(problems[0].find("is not a JSON object"), std::string::npos);
        EXPECT_EQ(texts.title, StudyTexts{}.title);
    }
}

TEST_F(StudyTextsFile, LoadedTextsReachTheDocumentEscaped) {
    write(R"({"title": "Briefings <&> Pilots", "researcher_name": "Jo O'Neil", "policy_url": "https://uni.test/p?a=1&b=\"2\""})");
    // An empty report means the file loaded without problems.
    EXPECT_EQ(load_study_texts(dir_), "");
    const std::string ethics = get_ethics_text();
    EXPECT_NE(ethics.find("Briefings &lt;&amp;&gt; Pilots"), std::string::npos);
    EXPECT_NE(ethics.find("Researcher: Jo O&#39;Neil"), std::string::npos);
    // The URL sits inside an href, so its & and quotes are entity-escaped too.
    EXPECT_NE(ethics.find(R"(href="https://uni.test/p?a=1&amp;b=&quot;2&quot;")"), std::string::npos);
    const std::string html = generate_multipage_html("ABCD", "A", 1, false, "VIDEO", "PDF", "[]", "[]", "v1", "v2");
    // The loaded title also reaches a page generated afterwards, through the state
    // load_study_texts set.
    EXPECT_NE(html.find("Briefings &lt;&amp;&gt; Pilots"), std::string::npos);
}

TEST_F(StudyTextsFile, WithoutTheFileTheExampleTextsAreShown) {
    // A folder without the file is not a problem, so the report stays empty.
    EXPECT_EQ(load_study_texts(dir_), "");
    const std::string ethics = get_ethics_text();
    const StudyTexts defaults;
    EXPECT_NE(ethics.find(defaults.title), std::string::npos);
    EXPECT_NE(ethics.find("Ref: " + defaults.reference + " | Researcher: " + defaults.researcher_name),
              std::string::npos);
    for (const char* heading :
         {"Introduction", "What is the purpose of the study?", "Why have I been invited to take part?",
          "Do I have to take part?", "What will happen to the results?", "Data privacy statement",
          "Who has reviewed the study?", "What if there is a problem?", "Contact information"}) {
        EXPECT_NE(ethics.find(std::string("<h3 class=\"font-bold mb-1\">") + heading + "</h3>"), std::string::npos)
            << heading;
    }
    EXPECT_NE(ethics.find("max-h-96"), std::string::npos);
}

TEST_F(StudyTextsFile, ProblemsComeBackForTheLog) {
    // null counts as not a text, just as a number does.
    write(R"({"title": null})");
    const std::string report = load_study_texts(dir_);
    // The report carries a [WARNING] tag and the problem's own wording.
    EXPECT_NE(report.find("[WARNING]"), std::string::npos);
    EXPECT_NE(report.find("\"title\" must be a text"), std::string::npos);
}

}  // namespace
}  // namespace velkor

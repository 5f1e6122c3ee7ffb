/*
 * Exercises CloudClient against a FakeCloud that records each request it gets and answers with
 * canned statuses, while a LogFile captures the log. Each test makes calls through the named
 * helpers, api_request or send. It then compares the recorded path, body, key header and content
 * type with expected values, or compares the reply's outcome and the log lines written. The
 * fixture's client gets two 500 ms durations, so calls to silent or closed listeners end quickly.
 * Several tests also check that the key never appears in the log.
 */
#include <gtest/gtest.h>

#include "study_server/cloud/cloud_client.h"
#include "fake_cloud.h"
#include "test_support.h"

namespace velkor {
namespace {

// A 64-character key made of one repeated letter, so the final checks can search the log text for
// it directly.
const std::string kKey(64, 'e');

class CloudClientTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
    test::LogFile log_{folder_.path() / "log.txt"};
    test::FakeCloud cloud_;
    // Both injected durations are 500 ms, which bounds how long the call to a listener that never
    // answers can take.
    CloudClient client_{cloud_.url(), kKey, {std::chrono::milliseconds(500), std::chrono::milliseconds(500)}};
};

TEST_F(CloudClientTest, NamedCallsSendTheirMembersInOrderWithTheKey) {
    cloud_.answer("/api/check-participation", 200, R"({"exists":true,"participant_id":"QWER"})");
    const auto check = client_.check_participation("0123456789abcdef");
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["participant_id"], "QWER");
    EXPECT_TRUE(client_.create_participant("ABCD", "B", "0123456789abcdef"));
    EXPECT_TRUE(client_.save_consent("ABCD"));
    EXPECT_TRUE(client_.update_progress("ABCD", 4));

    const auto calls = cloud_.calls();
    ASSERT_EQ(calls.size(), 4u);
    // Bodies are compared as exact strings, so members must come out in insertion order, for
    // example participant_id, then group, then device_fingerprint.
    const std::pair<std::string, std::string> expected[] = {
        {"/api/check-participation", R"({"device_fingerprint":"0123456789abcdef"})"},
        {"/api/create-participant", R"({"participant_id":"ABCD","group":"B","device_fingerprint":"0123456789abcdef"})"},
        {"/api/give-consent", R"({"participant_id":"ABCD"})"},
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":4})"},
    };
    // The ASSERT_EQ on the size above keeps i within the four expected entries.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].path, expected[i].first);
        EXPECT_EQ(calls[i].body, expected[i].second);
        EXPECT_EQ(calls[i].api_key, kKey);
        EXPECT_EQ(calls[i].content_type, "application/json");
    }
    EXPECT_FALSE(log_.has("[API ERROR]"));
}

TEST_F(CloudClientTest, NonAsciiTextIsSentEscaped) {
    ordered_json body = ordered_json::object();
    body["participant_id"] = "ABCD";
    body["pilot_certificate"] = "Pr\xC3\xBC" "fung";
    ASSERT_TRUE(client_.api_request("/api/update-participant-info", body));
    EXPECT_EQ(cloud_.calls().at(0).body, R"({"participant_id":"ABCD","pilot_certificate":"Pr\u00fcfung"})");
}

struct FailureCase {
    const char* name;
    int status;
    const char* reply;
    CloudReply::Outcome outcome;
    const char* log_part;
};

TEST_F(CloudClientTest, EveryKindOfFailureGivesNoResultAndOneLogLine) {
    // Each case pairs a status and reply with the outcome it must give and a fragment that must
    // appear in the log: 404 with JSON is refused, 503 is a server error, and a 2xx reply that
    // isn't JSON is not_json.
    const FailureCase cases[] = {
        {"refused with JSON", 404, R"({"detail":"Participant not found"})", CloudReply::Outcome::refused,
         "[API ERROR] /api/case: HTTP 404: {\"detail\":\"Participant not found\"}"},
        {"server error", 503, R"({"detail":"maintenance"})", CloudReply::Outcome::server_error,
         "[API ERROR] /api/case: HTTP 503"},
        {"2xx not JSON", 200, "<html>proxy login</html>", CloudReply::Outcome::not_json,
         "[API ERROR] /api/case: reply is not JSON (HTTP 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.answer("/api/case", c.status, c.reply);
        // The same path is reused by every case, so the count is taken per iteration. The send and
        // api_request calls must each add exactly one line, which is why the count rises by two.
        const int before = log_.count("[API ERROR] /api/case:");
        const CloudReply reply = client_.send("/api/case", {{"participant_id", "ABCD"}});
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_FALSE(reply.result());
        EXPECT_FALSE(client_.api_request("/api/case", {{"participant_id", "ABCD"}}));
        EXPECT_TRUE(log_.has(c.log_part)) << log_.text();
        EXPECT_EQ(log_.count("[API ERROR] /api/case:"), before + 2);
    }
    // An error status with a JSON body still hands the body to the outbox.
    cloud_.answer("/api/case", 409, R"({"detail":"Recording already exists"})");
    // The body member holds the parsed JSON even for a 409 status.
    EXPECT_EQ((*client_.send("/api/case", {}).body)["detail"], "Recording already exists");
    EXPECT_FALSE(log_.has(kKey));
}

TEST_F(CloudClientTest, UnreachableSilentAndUnsetServicesFailAsPassing) {
    // A listener that takes the connection but never answers: the short
    // injected read time-out ends the call.
    const CloudReply silent = client_.send("/api/never-answers", {});
    // A call that times out counts as unreachable, and may_pass reports true for it.
    EXPECT_EQ(silent.outcome, CloudReply::Outcome::unreachable);
    EXPECT_TRUE(silent.may_pass());
    EXPECT_TRUE(log_.has("[API ERROR] /api/never-answers: "));

    // Nothing listens on port 1.
    const CloudClient closed("http://127.0.0.1:1", kKey, {std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
    EXPECT_FALSE(closed.check_participation("0123456789abcdef"));
    EXPECT_TRUE(log_.has("[API ERROR] /api/check-participation: "));

    // This uses the two-argument constructor, so default durations apply. An empty URL still gives
    // a reply that may pass, plus a log line naming DO_API_URL.
    const CloudClient unset("", kKey);
    const CloudReply none = unset.send("/api/give-consent", {});
    EXPECT_TRUE(none.may_pass());
    EXPECT_TRUE(log_.has("[API ERROR] /api/give-consent: DO_API_URL is not set"));
    EXPECT_FALSE(log_.has(kKey));
}

TEST_F(CloudClientTest, QuietCallsLeaveNoLogLine) {
    cloud_.answer("/api/case", 500, "{}");
    // The third argument marks the call as quiet: the 500 still fails, but writes no [API ERROR]
    // line.
    EXPECT_FALSE(client_.send("/api/case", {}, true).ok());
    EXPECT_FALSE(log_.has("[API ERROR]"));
}

}  // namespace
}  // namespace velkor

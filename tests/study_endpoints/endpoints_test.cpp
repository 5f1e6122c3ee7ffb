/*
 * Tests the study endpoints by calling their methods directly through the shared fixture. Each
 * test starts the endpoints with start() or start_with_session(), scripts the fake cloud's
 * replies, and then checks four things: the returned JSON, the cloud calls recorded in order, the
 * log lines, and the values the fixture's document builder received in document_. Entry tests
 * cover the first page request: new, resumed, completed, offline and identifier collisions.
 * Progress tests cover the per-step endpoints, Timer covers the briefing countdown read from the
 * fixture clock, and Admin covers the password gate. A session from start_with_session() has the
 * identifier ABCD, and times match the fake clock's current value unless the test advances it.
 */
#include <set>

#include "endpoints_fixture.h"

#include <chrono>

namespace velkor {
namespace {

using test::EndpointsFixture;
using test::kFingerprint;

// The exact JSON text the document must receive: ten relative paths, lowi-01 to lowi-10, in order.
// The paro list expected below is derived from this text rather than written out.
const char* kLowiImages =
    R"(["/static/briefings/lowi-01.jpg", "/static/briefings/lowi-02.jpg", "/static/briefings/lowi-03.jpg", )"
    R"("/static/briefings/lowi-04.jpg", "/static/briefings/lowi-05.jpg", "/static/briefings/lowi-06.jpg", )"
    R"("/static/briefings/lowi-07.jpg", "/static/briefings/lowi-08.jpg", "/static/briefings/lowi-09.jpg", )"
    R"("/static/briefings/lowi-10.jpg"])";

using Entry = EndpointsFixture;

// With check-participation answering exists:false, the first request makes exactly two cloud
// calls, the check and then the registration, and builds the document for page 1. The group is
// drawn at random, so the briefing expectations branch on it.
TEST_F(Entry, NewComputerIsCheckedRegisteredAndStartsOnPageOne) {
    cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
    auto& api = start();
    const HtmlPage page = api.serve_participant_ui();
    EXPECT_EQ(page.status, 200);
    // The page body comes from the fixture's document builder. Only the values captured in
    // document_ below show what the endpoint passed to it.
    EXPECT_EQ(page.html, "<html>document</html>");

    const auto calls = cloud_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/api/check-participation");
    // The check sends nothing but the device fingerprint.
    EXPECT_EQ(calls[0].body, R"({"device_fingerprint":"0123456789abcdef"})");
    const auto& s = session();
    EXPECT_EQ(calls[1].path, "/api/create-participant");
    // Comparing whole strings also checks member order: identifier, then group, then fingerprint.
    EXPECT_EQ(calls[1].body, R"({"participant_id":")" + s.participant_id + R"(","group":")" + s.group +
                                 R"(","device_fingerprint":"0123456789abcdef"})");
    EXPECT_TRUE(log_.has("[DEVICE] Fingerprint: 0123456789abcdef"));
    EXPECT_TRUE(log_.has("[NEW] Participant " + s.participant_id + " created (Group " + s.group + ")"));

    // Group A is briefed by video first and PDF second; group B gets the reverse order.
    const bool group_a = s.group == "A";
    EXPECT_EQ(document_.participant_id, s.participant_id);
    EXPECT_EQ(document_.group, s.group);
    EXPECT_EQ(document_.current_page, 1);
    EXPECT_FALSE(document_.is_test);
    EXPECT_EQ(document_.briefing_type_1, group_a ? "VIDEO" : "PDF");
    EXPECT_EQ(document_.briefing_type_2, group_a ? "PDF" : "VIDEO");
    EXPECT_EQ(document_.lowi_images, kLowiImages);
    // Derives the paro list by turning each "lowi" into "paro", e.g.
    // "/static/briefings/lowi-01.jpg" becomes "/static/briefings/paro-01.jpg". The loop ends
    // because replaced text no longer matches "lowi-".
    std::string paro = kLowiImages;
    for (auto pos = paro.find("lowi-"); pos != std::string::npos; pos = paro.find("lowi-")) paro.replace(pos, 4, "paro");
    EXPECT_EQ(document_.paro_images, paro);
    // Video links are absolute, built on the cloud's base URL, while the image paths stay
    // relative.
    EXPECT_EQ(document_.lowi_video, cloud_.url() + "/static/videos/vid01.mov");
    EXPECT_EQ(document_.paro_video, cloud_.url() + "/static/videos/vid02.mov");

    // A reload makes no cloud call and starts on the page last reported.
    api.update_page({{"page", 4}});
    // update_page above sends its own progress call, so the record is cleared after it and before
    // the reload is checked.
    cloud_.forget_calls();
    api.serve_participant_ui();
    EXPECT_TRUE(cloud_.calls().empty());
    EXPECT_EQ(document_.current_page, 4);
}

// One resume scenario: the check-participation reply body and the test flag it should produce.
struct ResumeCase {
    const char* reply;
    bool is_test;
};

class Resume : public EndpointsFixture, public ::testing::WithParamInterface<ResumeCase> {};

// A resumed participant triggers only the check call. Identifier, group, page and test flag come
// from the reply, and the approach is derived from the page.
TEST_P(Resume, BringsBackIdentifierGroupPageAndTestFlagOnly) {
    cloud_.answer("/api/check-participation", 200, GetParam().reply);
    auto& api = start();
    api.serve_participant_ui();
    ASSERT_EQ(cloud_.calls().size(), 1u);  // no registration
    EXPECT_TRUE(log_.has("[RESUME] Participant QWER resuming from page 7"));
    const auto& s = session();
    EXPECT_EQ(s.participant_id, "QWER");
    EXPECT_EQ(s.group, "B");
    EXPECT_EQ(s.current_page, 7);
    EXPECT_EQ(s.is_test, GetParam().is_test);
    EXPECT_EQ(s.current_approach, 2);  // page 7 comes only after approach 1
    EXPECT_EQ(document_.current_page, 7);
    EXPECT_EQ(document_.is_test, GetParam().is_test);
    // Group B resumes with PDF first, the same rule that applies to new participants.
    EXPECT_EQ(document_.briefing_type_1, "PDF");
    EXPECT_EQ(document_.briefing_type_2, "VIDEO");
}

// The two cases differ only in whether the reply contains is_test; a missing flag must read as
// false.
INSTANTIATE_TEST_SUITE_P(
    TestFlag, Resume,
    ::testing::Values(
        ResumeCase{R"({"exists":true,"is_complete":false,"participant_id":"QWER","group":"B","current_page":7,"is_test":true})",
                   true},
        ResumeCase{R"({"exists":true,"is_complete":false,"participant_id":"QWER","group":"B","current_page":7})", false}));

// The reply says exists:true but gives no identifier, an empty group and no page. A four-character
// identifier and a group are drawn locally, the document starts on page 1, and the log still
// prints the missing page as null.
TEST_F(Entry, ResumeWithoutIdentifierOrPageFillsThemLocally) {
    cloud_.answer("/api/check-participation", 200, R"({"exists":true,"is_complete":false,"group":""})");
    start().serve_participant_ui();
    // Only the length is checked, because the identifier is drawn at random.
    EXPECT_EQ(session().participant_id.size(), 4u);
    EXPECT_TRUE(session().group == "A" || session().group == "B");
    EXPECT_EQ(document_.current_page, 1);
    EXPECT_TRUE(log_.has("resuming from page null"));
}

// A completed participant is re-checked with the cloud on every request and always gets the
// blocked page; no session is kept. Both the identifier from the reply and the contact setting are
// HTML-escaped: & becomes &amp;, < becomes &lt; and > becomes &gt;.
TEST_F(Entry, CompletedParticipantGetsTheBlockedPageEveryTimeAndNoSession) {
    // The contact value contains &, < and >, so all three escapes are exercised.
    settings_.contact_email = "research&<lab>@example.org";
    cloud_.answer("/api/check-participation", 200,
                  R"({"exists":true,"is_complete":true,"participant_id":"<script>alert(1)</script>"})");
    auto& api = start();
    // The second request must behave exactly like the first, because nothing about the participant
    // was remembered.
    for (int i = 0; i < 2; ++i) {
        const HtmlPage page = api.serve_participant_ui();
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.html.find("<title>Study Already Completed</title>"), std::string::npos);
        EXPECT_NE(page.html.find("Participant ID: <span class=\"font-mono text-yellow-400\">"
                                 "&lt;script&gt;alert(1)&lt;/script&gt;</span>"),
                  std::string::npos);
        // The substring must not appear anywhere, so the blocked page itself may contain no plain
        // script tag either.
        EXPECT_EQ(page.html.find("<script>"), std::string::npos);
        EXPECT_NE(page.html.find("Contact: research&amp;&lt;lab&gt;@example.org"), std::string::npos);
        EXPECT_NE(page.html.find("Multiple Participation Not Allowed"), std::string::npos);
    }
    // One check per request, and no registration is ever attempted.
    EXPECT_EQ(cloud_.calls_to("/api/check-participation").size(), 2u);
    EXPECT_TRUE(cloud_.calls_to("/api/create-participant").empty());
    EXPECT_FALSE(api.session());
    EXPECT_EQ(api.session_data(), ordered_json::object());
    EXPECT_THROW(api.update_page({{"page", 2}}), NoSession);
    // The document builder was never called, so its captured identifier is still empty.
    EXPECT_EQ(document_.participant_id, "");  // no study document was built
}

// Nothing listens on port 1, so both the check and the registration fail. The page is still served
// on page 1, and the registration is queued in the outbox for a later send.
TEST_F(Entry, CloudDownAtTheFirstRequestContinuesOfflineAndKeepsTheRegistration) {
    settings_.do_api_url = "http://127.0.0.1:1";
    auto& api = start();
    EXPECT_EQ(api.serve_participant_ui().status, 200);
    EXPECT_TRUE(log_.has("[API ERROR] /api/check-participation: "));
    EXPECT_TRUE(log_.has("[API ERROR] /api/create-participant: "));
    EXPECT_TRUE(log_.has("[ERROR] Could not create participant in cloud - continuing offline"));
    EXPECT_EQ(document_.current_page, 1);
    EXPECT_TRUE(log_.has("[OUTBOX] Queued /api/create-participant for participant " + session().participant_id));
    // Error logging must not leak the API key.
    EXPECT_FALSE(log_.has(test::kTestKey));
}

// Each case starts a fresh run in which create-participant answers from the case's list in turn,
// then with success. A refusal ("already exists") draws a new identifier, up to four tries in all.
// For example, three refusals then success gives 4 calls and a creation; four refusals give 4
// calls and none. A 503 is no refusal: one call, no new draw, and the call is queued.
TEST_F(Entry, ATakenIdentifierIsReplacedByANewDrawBeforeGivingUp) {
    pause_ = std::chrono::hours(1);  // the sender runs only at start-up here
    const std::pair<int, std::string> taken{200, R"({"success":false,"detail":"participant already exists"})"};
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> answers;  // then the usual answer: success
        std::size_t attempts;
        bool created;
    } cases[] = {
        {"taken once", {taken}, 2, true},
        {"taken three times", {taken, taken, taken}, 4, true},
        {"always taken", {taken, taken, taken, taken}, 4, false},
        {"cloud down: no new draw", {{503, "{}"}}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's run and clears the recorded calls, so the counts below cover
        // this case only.
        end_run();
        cloud_.forget_calls();
        cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
        // Queued answers are used first; after them the fake's default success applies.
        cloud_.answer_next("/api/create-participant", c.answers);
        auto& api = start();
        api.serve_participant_ui();
        const auto calls = cloud_.calls_to("/api/create-participant");
        ASSERT_EQ(calls.size(), c.attempts);
        std::set<std::string> drawn;
        for (const auto& call : calls) {
            const auto body = ordered_json::parse(call.body);
            EXPECT_EQ(body["device_fingerprint"], kFingerprint);
            // Redraws change the identifier but never the group.
            EXPECT_EQ(body["group"], session().group);
            drawn.insert(body["participant_id"].get<std::string>());
        }
        // A set of the drawn identifiers has as many entries as calls only when no identifier was
        // reused.
        EXPECT_EQ(drawn.size(), c.attempts) << "every try draws a new identifier";
        const auto last = ordered_json::parse(calls.back().body)["participant_id"].get<std::string>();
        // The session keeps the last identifier tried, even when the cloud refused it.
        EXPECT_EQ(session().participant_id, last);
        EXPECT_EQ(document_.participant_id, last);
        EXPECT_EQ(log_.has("[NEW] Participant " + last + " created"), c.created);
        if (!c.created) {
            EXPECT_TRUE(log_.has("[ERROR] Could not create participant in cloud - continuing offline"));
        }
        if (c.attempts > 1) {
            EXPECT_TRUE(log_.has("was refused by the cloud (participant already exists); trying "));
        }
        // A refusal is no failure that may pass: nothing is queued for it.
        EXPECT_EQ(api.outbox().waiting().size(), c.answers[0].first == 503 ? 1u : 0u);
        // Later calls carry the identifier the cloud accepted.
        if (c.created) {
            // Consent is sent under the identifier the cloud finally accepted.
            api.give_consent();
            EXPECT_EQ(cloud_.calls_to("/api/give-consent").back().body, R"({"participant_id":")" + last + R"("})");
        }
    }
}

// An override to A on an assigned-B session switches the document's briefing order to A's (video
// first), while the document still names group B.
TEST_F(Entry, DocumentBriefingTypesFollowTheOverrideButNotItsGroup) {
    auto& api = start_with_session("B");
    // pw-123456 is the fixture's admin password, as the Admin tests show.
    api.admin_login({{"password", "pw-123456"}});
    api.set_group_override({{"group", "A"}});
    api.serve_participant_ui();
    EXPECT_EQ(document_.group, "B");
    EXPECT_EQ(document_.briefing_type_1, "VIDEO");
    EXPECT_EQ(document_.briefing_type_2, "PDF");
}

using Progress = EndpointsFixture;

// Before any session, every step endpoint throws NoSession and makes no cloud call. session_data
// still answers with {}, and admin_login answers normally.
TEST_F(Progress, EndpointsNeedASessionExceptSessionDataAndLogin) {
    auto& api = start();
    EXPECT_EQ(api.session_data(), ordered_json::object());
    EXPECT_EQ(api.admin_login({{"password", "wrong"}})["authenticated"], false);
    const std::function<void()> calls[] = {
        [&] { api.update_page({}); },           [&] { api.give_consent(); },
        [&] { api.submit_participant_info({}); }, [&] { api.set_aircraft_type({}); },
        [&] { api.start_briefing(); },          [&] { api.start_briefing_timer({}); },
        [&] { api.get_briefing_timer("/api/get-briefing-timer"); },
        [&] { api.save_confidence({}); },       [&] { api.submit_completion({}); },
        [&] { api.submit_email({}); },          [&] { api.start_recording(); },
        [&] { api.stop_recording(); },          [&] { api.record_data_point({}); },
    };
    // Each call is checked on its own, so one that fails to throw is reported without stopping the
    // rest.
    for (const auto& call : calls) EXPECT_THROW(call(), NoSession);
    EXPECT_TRUE(cloud_.calls().empty());
}

// dump() compares exact text, so the member order of every reply and cloud body is part of the
// contract.
TEST_F(Progress, RepliesAndCloudCallsCarryTheirMembersInOrder) {
    auto& api = start_with_session();
    EXPECT_EQ(api.update_page({{"page", 4}}).dump(), R"({"status":"page_updated","page":4})");
    // A missing page defaults to 1, and that default is still sent to the cloud.
    EXPECT_EQ(api.update_page({}).dump(), R"({"status":"page_updated","page":1})");
    const auto consent = api.give_consent();
    EXPECT_EQ(consent.dump(), R"({"success":true,"consent_timestamp":1765000000.25})");
    EXPECT_EQ(api.submit_participant_info({{"pilot_certificate", "PPL"}, {"irl_hours", 120}, {"msfs_years", 3}}).dump(),
              R"({"status":"participant_info_saved","pilot_certificate":"PPL","irl_hours":120,"msfs_years":3,"cloud_saved":true})");
    // A missing alpha/beta consent is sent as false.
    EXPECT_EQ(api.submit_completion({{"email", "p@example.org"}, {"consent_voucher", true}}).dump(),
              R"({"status":"success","message":"Thank you for participating!"})");
    EXPECT_EQ(api.submit_email({{"email", "p@example.org"}}).dump(),
              R"({"status":"email_submitted","message":"Check your email for voucher and questionnaire"})");

    const auto calls = cloud_.calls();
    // Six endpoint calls produce five cloud calls: submit_email sends nothing.
    ASSERT_EQ(calls.size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":4})"},
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":1})"},
        {"/api/give-consent", R"({"participant_id":"ABCD"})"},
        {"/api/update-participant-info",
         R"({"participant_id":"ABCD","pilot_certificate":"PPL","irl_hours":120,"msfs_years":3})"},
        {"/api/complete-study-submission",
         R"({"participant_id":"ABCD","email":"p@example.org","consent_voucher":true,"consent_alpha_beta":false})"},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].path, expected[i].first);
        EXPECT_EQ(calls[i].body, expected[i].second);
        // Every cloud call carries the configured key header.
        EXPECT_EQ(calls[i].api_key, test::kTestKey);
    }
    // The logs write booleans as True and False.
    EXPECT_TRUE(log_.has("[PAGE] Updated to page 4 (cloud: True)"));
    EXPECT_TRUE(log_.has("[CONSENT] Participant ABCD gave consent (cloud: True)"));
    EXPECT_TRUE(log_.has("[DEMOGRAPHICS] Cert: PPL, IRL Hours: 120, MSFS Years: 3 (cloud: True)"));
    EXPECT_TRUE(log_.has("[OK] Completion data saved successfully"));
    EXPECT_TRUE(log_.has("[UPLOAD] Session complete: ABCD"));
    // The page is 1 because the last update_page call had no page.
    EXPECT_EQ(session().current_page, 1);
    EXPECT_EQ(session().consent_timestamp, 1765000000.25);
}

// Every path answers 503, yet each endpoint replies as if it had succeeded, and the failures
// appear only in the log. The completion block is logged as several lines framed by a 60-character
// rule, and a missing email is sent as null but logged as "(not provided)".
TEST_F(Progress, CompletionBlockAndFailedCloudCallsAreReportedButAnsweredAsUsual) {
    auto& api = start_with_session();
    cloud_.answer_all(503, R"({"detail":"down"})");
    EXPECT_EQ(api.submit_completion({}).dump(), R"({"status":"success","message":"Thank you for participating!"})");
    const std::string rule(60, '=');
    // The rule starts on its own line, right after the text ending in "] " that opens the entry.
    EXPECT_TRUE(log_.has("] \n" + rule + "\n"));
    EXPECT_TRUE(log_.has("[COMPLETION] Submitting final participant data...\n"));
    EXPECT_TRUE(log_.has("  Participant ID: ABCD\n"));
    EXPECT_TRUE(log_.has("  Email: (not provided)\n"));
    EXPECT_TRUE(log_.has("  Voucher consent: False\n"));
    EXPECT_TRUE(log_.has("  Alpha/Beta consent: False\n"));
    EXPECT_TRUE(log_.has("[CUSTOM ERROR] Failed to save completion data\n"));
    // A failed call logs its response as null, even though the 503 carried a body.
    EXPECT_TRUE(log_.has("  Response: null\n"));
    EXPECT_EQ(cloud_.calls_to("/api/complete-study-submission").at(0).body,
              R"({"participant_id":"ABCD","email":null,"consent_voucher":false,"consent_alpha_beta":false})");

    // Missing fields default to certificate NONE and zero hours and years; cloud_saved reports
    // whether the save went through.
    EXPECT_EQ(api.submit_participant_info({})["cloud_saved"], false);
    EXPECT_TRUE(log_.has("[DEMOGRAPHICS] Cert: NONE, IRL Hours: 0, MSFS Years: 0 (cloud: False)"));
    api.update_page({{"page", 5}});
    EXPECT_TRUE(log_.has("[PAGE] Updated to page 5 (cloud: False)"));
    api.give_consent();
    EXPECT_TRUE(log_.has("[CONSENT] Participant ABCD gave consent (cloud: False)"));

    // A successful reply without success=true is not a saved completion.
    cloud_.answer("/api/complete-study-submission", 200, R"({"success":false})");
    // A reply of 200 with success:false is logged as a failure, with its body shown compactly.
    api.submit_completion({{"email", ""}});
    EXPECT_TRUE(log_.has("  Response: {\"success\":false}"));
}

// A questionnaire input and the whole number it should store; no number means the input is
// refused.
struct WholeNumberCase {
    nlohmann::json value;
    std::optional<long long> stored;  // nothing: the request is refused
};

// Numbers are truncated toward zero (12.7 gives 12, -3.9 gives -3). Integer strings with an
// optional sign and surrounding spaces are parsed. Refused with BadRequest, before any cloud call:
// decimal strings, other text, empty text, booleans, null, arrays, and values too large for long
// long.
TEST_F(Progress, QuestionnaireNumbersAreConvertedOrRefused) {
    auto& api = start_with_session();
    const WholeNumberCase cases[] = {
        {12.7, 12}, {"12", 12}, {" 12 ", 12}, {-3.9, -3}, {0, 0}, {"+7", 7},
        {"12.5", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {true, std::nullopt},
        {nullptr, std::nullopt}, {nlohmann::json::array(), std::nullopt}, {1e300, std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Both questionnaire fields follow the same conversion rules.
        for (const char* field : {"irl_hours", "msfs_years"}) {
            if (c.stored) {
                const auto reply = api.submit_participant_info({{field, c.value}});
                EXPECT_EQ(reply[field], *c.stored);
                EXPECT_EQ(std::string(field) == "irl_hours" ? session().irl_hours : session().msfs_years, *c.stored);
            } else {
                const auto calls_before = cloud_.calls().size();
                EXPECT_THROW(api.submit_participant_info({{field, c.value}}), BadRequest);
                // A refused request sends nothing to the cloud.
                EXPECT_EQ(cloud_.calls().size(), calls_before);
            }
        }
    }
}

// The aircraft type is trimmed, upper-cased and stored for both approaches, whichever approach was
// given. A missing approach defaults to 1, a missing type stores an empty text over the earlier
// one, a non-string type is refused, and none of these calls the cloud.
TEST_F(Progress, AircraftTypeIsTrimmedCapitalisedAndStoredForBothApproaches) {
    auto& api = start_with_session();
    EXPECT_EQ(api.set_aircraft_type({{"approach", 2}, {"aircraft_type", " c172 "}}).dump(),
              R"({"status":"aircraft_type_saved","approach":2,"aircraft_type":"C172"})");
    EXPECT_EQ(session().aircraft_type_approach_1, "C172");
    EXPECT_EQ(session().aircraft_type_approach_2, "C172");
    EXPECT_TRUE(log_.has("[AIRCRAFT] Aircraft type 'C172' saved for BOTH approaches (user entered on approach 2)"));
    EXPECT_EQ(api.set_aircraft_type({})["approach"], 1);
    EXPECT_EQ(session().aircraft_type_approach_1, "");
    EXPECT_THROW(api.set_aircraft_type({{"aircraft_type", 172}}), BadRequest);
    EXPECT_TRUE(cloud_.calls().empty());
}

// Confidence defaults to 3, but an explicit 0 is kept rather than replaced by the default. It is
// stored for the current approach, which stop_recording advances to 2, so approach 1's value
// survives.
TEST_F(Progress, ConfidenceDefaultsToThreeKeepsZeroAndFollowsTheApproach) {
    auto& api = start_with_session();
    EXPECT_EQ(api.save_confidence({}).dump(), R"({"status":"saved","confidence":3,"approach":1})");
    EXPECT_TRUE(log_.has("[CONFIDENCE] Saved confidence 3/5 for approach 1"));
    api.save_confidence({{"confidence", 0}});
    EXPECT_EQ(session().confidence_approach_1, 0);
    api.stop_recording();
    EXPECT_EQ(api.save_confidence({{"confidence", 5}})["approach"], 2);
    EXPECT_EQ(session().confidence_approach_2, 5);
    EXPECT_EQ(session().confidence_approach_1, 0);
}

// The briefing link depends on the active group, override included, and on the approach. Group A
// gets approach 1 as the video and approach 2 as the PDF; switching to B on approach 2 gives that
// approach's video.
TEST_F(Progress, StartBriefingNamesTheLinkOfTheCurrentApproachAndType) {
    auto& api = start_with_session("A");
    EXPECT_EQ(api.start_briefing().dump(),
              R"({"status":"briefing_started","briefing_url":"https://v/lowi.mp4","briefing_type":"video","duration_minutes":10})");
    api.stop_recording();
    EXPECT_EQ(api.start_briefing()["briefing_url"], "https://p/vnpb.pdf");
    api.admin_login({{"password", "pw-123456"}});
    api.set_group_override({{"group", "B"}});
    EXPECT_EQ(api.start_briefing()["briefing_url"], "https://v/vnpb.mp4");
}

using Timer = EndpointsFixture;

TEST_F(Timer, ReportsStartsAndRunsOutOnTheServerClock) {
    auto& api = start_with_session();
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer").dump(), R"({"active":false,"remaining_seconds":600})");
    EXPECT_TRUE(log_.has("[TIMER] Approach 1 - Not started yet"));
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?approach=").dump(),
              R"({"active":false,"remaining_seconds":600})");

    EXPECT_EQ(api.start_briefing_timer({}).dump(),
              R"({"status":"timer_started","approach":1,"started_at":1765000000.25,"duration_seconds":600})");
    EXPECT_TRUE(log_.has("[TIMER] Started briefing timer for approach 1"));
    // Moves the fixture's clock forward without any real wait.
    clock_->advance(10.9);
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?approach=1").dump(),
              R"({"active":true,"remaining_seconds":590,"elapsed_seconds":10})");
    EXPECT_TRUE(log_.has("[TIMER] Approach 1 - Remaining: 590s"));
    // Brings the total elapsed time to 601 s, one second past the end.
    clock_->advance(601 - 10.9);
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer").dump(),
              R"({"active":true,"remaining_seconds":0,"elapsed_seconds":601})");

    // A second start gives a fresh ten minutes; approach 2 is separate.
    api.start_briefing_timer({{"approach", 1}});
    // A restart begins a full 600 s again, and the approach parameter is found among other query
    // parameters.
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?x=1&approach=1")["remaining_seconds"], 600);
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?approach=2")["active"], false);
    api.start_briefing_timer({{"approach", 2}});
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?approach=2")["active"], true);

    // Approach 3 stores nothing and always reads as not started.
    EXPECT_EQ(api.start_briefing_timer({{"approach", 3}})["approach"], 3);
    EXPECT_EQ(api.get_briefing_timer("/api/get-briefing-timer?approach=3").dump(),
              R"({"active":false,"remaining_seconds":600})");
    EXPECT_TRUE(log_.has("[TIMER] Approach 3 - Not started yet"));

    EXPECT_THROW(api.get_briefing_timer("/api/get-briefing-timer?approach=two"), BadRequest);
    // 1.5 is refused just like text: only whole numbers are accepted.
    EXPECT_THROW(api.get_briefing_timer("/api/get-briefing-timer?approach=1.5"), BadRequest);
}

using Admin = EndpointsFixture;

// Before login, both admin endpoints throw AdminRequired and change nothing. Passwords must match
// exactly in case and length, and each wrong attempt takes at least about 450 ms. After one
// success, a later failed login does not take the rights away. The override changes the active
// group, but session_data keeps reporting the assigned group.
TEST_F(Admin, LoginGuardsTestModeAndGroupOverrideForTheRestOfTheRun) {
    auto& api = start_with_session("B");
    EXPECT_THROW(api.toggle_test_mode({{"is_test", true}}), AdminRequired);
    EXPECT_THROW(api.set_group_override({{"group", "A"}}), AdminRequired);
    EXPECT_FALSE(session().is_test);
    EXPECT_FALSE(session().group_override);
    EXPECT_FALSE(log_.has("[ADMIN]"));

    // A wrong password costs a pause, which slows guessing down.
    const auto before = std::chrono::steady_clock::now();
    // Differs from the password only in letter case.
    EXPECT_EQ(api.admin_login({{"password", "PW-123456"}}).dump(), R"({"authenticated":false})");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450));
    EXPECT_EQ(api.admin_login({{"password", "pw-1234567"}}).dump(), R"({"authenticated":false})");
    EXPECT_EQ(api.admin_login({{"password", "pw-12345"}}).dump(), R"({"authenticated":false})");
    EXPECT_THROW(api.toggle_test_mode({{"is_test", true}}), AdminRequired);
    EXPECT_EQ(api.admin_login({{"password", "pw-123456"}}).dump(), R"({"authenticated":true})");
    // The failed login reports false, yet the toggle below still succeeds.
    EXPECT_EQ(api.admin_login({{"password", "nope"}}).dump(), R"({"authenticated":false})");

    EXPECT_EQ(api.toggle_test_mode({{"is_test", true}}).dump(), R"({"status":"test_mode_updated","is_test":true})");
    EXPECT_TRUE(session().is_test);
    EXPECT_TRUE(log_.has("[ADMIN] Test mode set to: True"));
    EXPECT_EQ(api.set_group_override({{"group", "A"}}).dump(),
              R"({"status":"group_override_updated","assigned_group":"B","override_group":"A","active_group":"A"})");
    EXPECT_TRUE(log_.has("[ADMIN] Group override set to: A (assigned=B, active=A)"));
    EXPECT_EQ(api.session_data()["group"], "B");
    // briefing_type_1 follows the active group A and is written in lower case here, unlike the
    // document's upper case.
    EXPECT_EQ(api.session_data()["briefing_type_1"], "video");
    EXPECT_EQ(api.set_group_override({{"group", nullptr}}).dump(),
              R"({"status":"group_override_updated","assigned_group":"B","override_group":null,"active_group":"B"})");
    EXPECT_TRUE(log_.has("[ADMIN] Group override set to: null (assigned=B, active=B)"));
    EXPECT_TRUE(cloud_.calls().empty());  // neither is sent to the cloud service
}

// With the password setting cleared, even an empty or missing password is rejected.
TEST_F(Admin, WithoutAPasswordSettingLoginAlwaysFails) {
    settings_.admin_password.clear();
    auto& api = start_with_session();
    EXPECT_EQ(api.admin_login({{"password", ""}})["authenticated"], false);
    EXPECT_EQ(api.admin_login({})["authenticated"], false);
    EXPECT_THROW(api.toggle_test_mode({}), AdminRequired);
}

}  // namespace
}  // namespace velkor

#include <fstream>

#include "endpoints_fixture.h"

namespace velkor {
namespace {

using test::EndpointsFixture;
using test::wait_until;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using OutboxTest = EndpointsFixture;

TEST_F(OutboxTest, FailedUploadSurvivesARestartAndArrivesExactlyOnce) {
    cloud_.answer("/api/save-flight-recording", 503, R"({"detail":"maintenance"})");
    auto& api = start_with_session();
    api.start_recording();
    for (int i = 1; i <= 3; ++i) api.record_data_point({{"altitude", i}});
    EXPECT_EQ(api.stop_recording()["status"], "next_approach");  // the page moves on as usual
    EXPECT_TRUE(log_.has("[CUSTOM ERROR] Upload failed - no ID returned"));
    EXPECT_TRUE(log_.has("[OUTBOX] Queued /api/save-flight-recording for participant ABCD"));
    EXPECT_EQ(api.outbox().waiting().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(api.journal_path()));  // folded into the outbox entry
    end_run();

    // An entry whose writing was interrupted is no entry.
    std::ofstream(paths_.temp_dir / "outbox" / "0000000000000001-000001.give-consent.ABCD.json.tmp") << "{\"pa";
    cloud_.forget_calls();
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":9})");
    auto& restarted = start();
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    std::this_thread::sleep_for(pause_ * 6);  // several more sender rounds
    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(cloud_.calls().size(), 1u);
    const auto body = ordered_json::parse(uploads[0].body);
    EXPECT_EQ(body["participant_id"], "ABCD");
    EXPECT_EQ(body["airport"], "LOWI");
    ASSERT_EQ(body["flight_data"]["points"].size(), 3u);
    EXPECT_EQ(body["flight_data"]["points"][2]["altitude"], 3);
    EXPECT_EQ(uploads[0].api_key, test::kTestKey);
    EXPECT_TRUE(log_.has("[OUTBOX] 1 cloud call(s) from an earlier run waiting to be sent"));
    EXPECT_TRUE(log_.has("[OUTBOX] Re-sent /api/save-flight-recording for participant ABCD"));
    EXPECT_TRUE(restarted.outbox().kept().empty());
    EXPECT_FALSE(log_.has(test::kTestKey));
}

TEST_F(OutboxTest, OnlyTheNewestPageOfAParticipantIsSent) {
    pause_ = std::chrono::hours(1);  // the sender runs only at start-up here
    auto& api = start_with_session();
    cloud_.answer("/api/update-progress", 503, "{}");
    for (int page : {3, 4, 5}) api.update_page({{"page", page}});
    EXPECT_EQ(api.outbox().waiting().size(), 3u);
    EXPECT_TRUE(log_.has("[PAGE] Updated to page 5 (cloud: False)"));
    end_run();

    cloud_.forget_calls();
    cloud_.answer("/api/update-progress", 200, "{}");
    auto& restarted = start();
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    const auto sent = cloud_.calls_to("/api/update-progress");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"participant_id":"ABCD","current_page":5})");
    EXPECT_EQ(log_.count("[OUTBOX] Dropped an older page of participant ABCD"), 2);

    // A page accepted directly makes every waiting older page pointless.
    restarted.serve_participant_ui();
    cloud_.answer("/api/update-progress", 503, "{}");
    restarted.update_page({{"page", 6}});
    ASSERT_EQ(restarted.outbox().waiting().size(), 1u);
    cloud_.answer("/api/update-progress", 200, "{}");
    cloud_.forget_calls();
    restarted.update_page({{"page", 7}});
    EXPECT_TRUE(restarted.outbox().waiting().empty());
    ASSERT_EQ(cloud_.calls().size(), 1u);
    EXPECT_EQ(cloud_.calls()[0].body, R"({"participant_id":"ABCD","current_page":7})");
}

TEST_F(OutboxTest, ACallThatGetsThroughWakesTheSender) {
    pause_ = std::chrono::hours(1);
    auto& api = start_with_session();
    cloud_.answer("/api/give-consent", 503, "{}");
    api.give_consent();
    ASSERT_EQ(api.outbox().waiting().size(), 1u);
    cloud_.answer("/api/give-consent", 200, "{}");
    api.update_page({{"page", 2}});  // accepted: the service is back
    ASSERT_TRUE(wait_until([&] { return api.outbox().waiting().empty(); }));
    EXPECT_EQ(cloud_.calls_to("/api/give-consent").size(), 2u);
    EXPECT_TRUE(log_.has("[OUTBOX] Re-sent /api/give-consent for participant ABCD"));
}

TEST_F(OutboxTest, RefusedCallsWaitForTheRegistrationAndAreTriedOnceMore) {
    pause_ = std::chrono::hours(1);
    cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
    cloud_.answer("/api/create-participant", 503, "{}");
    cloud_.answer("/api/give-consent", 404, R"({"detail":"Participant not found"})");
    cloud_.answer("/api/update-participant-info", 404, R"({"detail":"Participant not found"})");
    auto& api = start();
    api.serve_participant_ui();
    const std::string id = api.session()->participant_id;
    api.give_consent();
    api.submit_participant_info({{"irl_hours", 5}});
    EXPECT_EQ(api.outbox().waiting().size(), 1u);
    EXPECT_EQ(api.outbox().kept().size(), 2u);
    end_run();

    cloud_.forget_calls();
    cloud_.answer("/api/create-participant", 200, R"({"success":true})");
    cloud_.answer("/api/give-consent", 200, "{}");
    auto& restarted = start();
    ASSERT_TRUE(wait_until([&] {
        return restarted.outbox().waiting().empty() && cloud_.calls_to("/api/update-participant-info").size() == 1;
    }));
    const auto calls = cloud_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].path, "/api/create-participant");
    EXPECT_EQ(calls[1].path, "/api/give-consent");
    EXPECT_EQ(calls[1].body, R"({"participant_id":")" + id + R"("})");
    EXPECT_EQ(calls[2].path, "/api/update-participant-info");
    EXPECT_TRUE(log_.has("[OUTBOX] Trying /api/give-consent for participant " + id + " once more"));
    EXPECT_TRUE(log_.has("[OUTBOX] Gave up on /api/update-participant-info for participant " + id +
                         ": HTTP 404: {\"detail\":\"Participant not found\"}"));
    const auto kept = restarted.outbox().kept();
    ASSERT_EQ(kept.size(), 1u);  // stays for the researcher
    EXPECT_NE(test::read_text(kept[0]).find(R"("irl_hours":5)"), std::string::npos);
    end_run();

    // Refused twice: not tried again on later starts.
    cloud_.forget_calls();
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(cloud_.calls().empty());
}

TEST_F(OutboxTest, ACrashMidRecordingLeavesTheJournalWhichIsRecoveredNotUploaded) {
    auto& api = start_with_session();
    api.start_recording();
    for (int i = 1; i <= 3; ++i) api.record_data_point({{"altitude", i * 100}});

    // On disk while the recording still runs.
    const auto journal = api.journal_path();
    const auto lines = lines_of(journal);
    ASSERT_EQ(lines.size(), 4u);
    const auto header = ordered_json::parse(lines[0]);
    EXPECT_EQ(header["participant_id"], "ABCD");
    EXPECT_EQ(header["approach"], 1);
    EXPECT_EQ(header["airport"], "LOWI");
    EXPECT_EQ(ordered_json::parse(lines[3])["altitude"], 300);
    EXPECT_EQ(ordered_json::parse(lines[3]).dump(), session().flight_data_approach_1[2].dump());
    end_run();
    ASSERT_TRUE(std::filesystem::exists(journal));

    cloud_.forget_calls();
    auto& restarted = start();
    EXPECT_FALSE(std::filesystem::exists(journal));
    std::vector<std::filesystem::path> recovered;
    for (const auto& item : std::filesystem::directory_iterator(restarted.outbox().recovered_folder()))
        recovered.push_back(item.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(lines_of(recovered[0]), lines);
    EXPECT_TRUE(log_.has("[OUTBOX] Recovered the journal of a recording that did not finish (3 points)"));
    std::this_thread::sleep_for(pause_ * 4);
    EXPECT_TRUE(cloud_.calls_to("/api/save-flight-recording").empty());
    EXPECT_TRUE(restarted.outbox().waiting().empty());
}

}  // namespace
}  // namespace velkor

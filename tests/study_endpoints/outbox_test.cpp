/*
 * Exercises the outbox that holds cloud calls which could not be delivered: each test drives the
 * endpoints through the fixture, ends the run, sometimes plants or damages files in the temp
 * folder, then starts again and checks what the cloud double received and what the log says. The
 * cloud_ double is scripted with answer, answer_all, hold and release before each step, and
 * forget_calls clears its record so counts after a restart cover only the new run. pause_ is the
 * time between sender rounds; tests that set it to an hour rely on the sender running only at
 * start-up or when woken. Calling end_run and then start over the same folders is what stands for
 * a restart.
 */
#include <cstdio>
#include <fstream>
#include <future>

#include "endpoints_fixture.h"

namespace velkor {
namespace {

using test::EndpointsFixture;
using test::wait_until;

// Reads the file line by line with the newlines removed; a missing file gives an empty vector,
// because the first getline on a stream that failed to open already fails.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using OutboxTest = EndpointsFixture;

// A 503 on upload makes stop_recording queue the recording. After a restart with the service
// answering 200, exactly one upload must arrive, carrying the original body and API key, and the
// key must never reach the log.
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
    // Clearing the record here makes the counts below cover only the calls of the restarted run.
    cloud_.forget_calls();
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":9})");
    // start() rather than start_with_session(), so the participant, airport and points checked
    // below have to come from the queued entry.
    auto& restarted = start();
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    // Waiting six more rounds after the queue empties shows the entry is not sent twice. The
    // single call in total also shows that the .tmp file planted above was not sent.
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
    // The key travels in the request, as checked above, but must never be written to the log.
    EXPECT_FALSE(log_.has(test::kTestKey));
}

// Three pages queued for one participant collapse to the newest on re-send: the older ones are
// dropped with one log line each, and only page 5 reaches the service.
TEST_F(OutboxTest, OnlyTheNewestPageOfAParticipantIsSent) {
    pause_ = std::chrono::hours(1);  // the sender runs only at start-up here
    auto& api = start_with_session();
    cloud_.answer("/api/update-progress", 503, "{}");
    // Each of pages 3, 4 and 5 gets a 503, so three entries wait.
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
    // Two drops for three entries: pages 3 and 4.
    EXPECT_EQ(log_.count("[OUTBOX] Dropped an older page of participant ABCD"), 2);

    // A page accepted directly makes every waiting older page pointless.
    restarted.serve_participant_ui();
    // With a 503, page 6 waits. Page 7 then goes through directly, and the single recorded call
    // shows that the waiting page 6 was removed without being sent.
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

// The sender is idle for an hour, so the waiting consent can only go out because a different call,
// update-progress, succeeded and woke it.
TEST_F(OutboxTest, ACallThatGetsThroughWakesTheSender) {
    pause_ = std::chrono::hours(1);
    auto& api = start_with_session();
    cloud_.answer("/api/give-consent", 503, "{}");
    api.give_consent();
    ASSERT_EQ(api.outbox().waiting().size(), 1u);
    cloud_.answer("/api/give-consent", 200, "{}");
    api.update_page({{"page", 2}});  // accepted: the service is back
    ASSERT_TRUE(wait_until([&] { return api.outbox().waiting().empty(); }));
    // Two consent calls: the one that got a 503 and the re-send.
    EXPECT_EQ(cloud_.calls_to("/api/give-consent").size(), 2u);
    EXPECT_TRUE(log_.has("[OUTBOX] Re-sent /api/give-consent for participant ABCD"));
}

// Registration fails with a 503 while consent and participant info are refused with a 404. The
// test expects the registration to wait and both refused calls to be kept aside. After a restart
// where registration succeeds, each kept call is tried once more behind it: consent goes through,
// and participant info, refused again, is given up on.
TEST_F(OutboxTest, RefusedCallsWaitForTheRegistrationAndAreTriedOnceMore) {
    pause_ = std::chrono::hours(1);
    cloud_.answer("/api/check-participation", 200, R"({"exists":false})");
    cloud_.answer("/api/create-participant", 503, "{}");
    cloud_.answer("/api/give-consent", 404, R"({"detail":"Participant not found"})");
    cloud_.answer("/api/update-participant-info", 404, R"({"detail":"Participant not found"})");
    auto& api = start();
    api.serve_participant_ui();
    // check-participation reports no existing participant, so the identifier is created here and
    // read back for the body and log checks.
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
    // Both conditions are needed, because the queue can be empty before the kept participant-info
    // call has had its retry.
    ASSERT_TRUE(wait_until([&] {
        return restarted.outbox().waiting().empty() && cloud_.calls_to("/api/update-participant-info").size() == 1;
    }));
    const auto calls = cloud_.calls();
    // Order matters: the registration first, then the two retried calls in the order they were
    // made.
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
    // A third run, with the registration done and nothing waiting, must make no call at all within
    // 300 ms, so the entry that is still kept is not retried.
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(cloud_.calls().empty());
}

// While recording, each point is appended to a journal on disk after a header line. If the run
// ends without a stop, the next start turns the journal into a queued upload marked
// recovered_after_crash.
TEST_F(OutboxTest, ACrashMidRecordingLeavesTheJournalWhichIsUploadedAsARecoveredRecording) {
    auto& api = start_with_session();
    api.start_recording();
    for (int i = 1; i <= 3; ++i) api.record_data_point({{"altitude", i * 100}});

    // On disk while the recording still runs.
    const auto journal = api.journal_path();
    const auto lines = lines_of(journal);
    // One header line plus three points.
    ASSERT_EQ(lines.size(), 4u);
    const auto header = ordered_json::parse(lines[0]);
    EXPECT_EQ(header["participant_id"], "ABCD");
    EXPECT_EQ(header["approach"], 1);
    EXPECT_EQ(header["airport"], "LOWI");
    EXPECT_EQ(header["briefing_type"], "VID");
    EXPECT_EQ(ordered_json::parse(lines[3])["altitude"], 300);
    // The journal line must match the stored point exactly, including the order of its members.
    EXPECT_EQ(ordered_json::parse(lines[3]).dump(), session().flight_data_approach_1[2].dump());
    // end_run without stop_recording stands for a crash, so the journal must still be on disk.
    end_run();
    ASSERT_TRUE(std::filesystem::exists(journal));
    // A line the crash cut short was never acknowledged.
    std::ofstream(journal, std::ios::app) << R"({"elapsed_time":9,"alti)";

    cloud_.forget_calls();
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":5})");
    auto& restarted = start();
    // The journal is taken in during start() itself, before the sender uploads anything.
    EXPECT_FALSE(std::filesystem::exists(journal));
    ASSERT_TRUE(wait_until([&] {
        return restarted.outbox().waiting().empty() && cloud_.calls_to("/api/save-flight-recording").size() == 1;
    }));
    const auto body = ordered_json::parse(cloud_.calls_to("/api/save-flight-recording")[0].body);
    EXPECT_EQ(body["participant_id"], "ABCD");
    EXPECT_EQ(body["airport"], "LOWI");
    // No aircraft type or confidence was entered in this session, so the defaults UNKNOWN and 3
    // are expected.
    EXPECT_EQ(body["ac_type"], "UNKNOWN");
    EXPECT_EQ(body["confidence"], 3);
    EXPECT_EQ(body["briefing_type"], "VID");
    EXPECT_EQ(body["flight_data"]["recovered_after_crash"], true);
    ASSERT_EQ(body["flight_data"]["points"].size(), 3u);
    // The points are compared byte for byte with the journal lines read before the crash, so the
    // cut-short line appended above is not among them.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(body["flight_data"]["points"][i].dump(), lines[i + 1]);
    EXPECT_TRUE(log_.has("[OUTBOX] Recovered the journal of a recording that did not finish (3 points): queued for "
                         "upload as a further LOWI recording of participant ABCD"));
    EXPECT_TRUE(std::filesystem::is_empty(restarted.outbox().recovered_folder()));
    // Four more rounds must not upload the recovered recording a second time.
    std::this_thread::sleep_for(pause_ * 4);
    EXPECT_EQ(cloud_.calls_to("/api/save-flight-recording").size(), 1u);
}

// Puts a saved copy of the journal back after stop_recording, which stands for a crash between
// writing the outbox entry and deleting the journal. On restart the journal must be recognised as
// already queued and removed, so a single upload goes out and it is not marked as recovered.
TEST_F(OutboxTest, AJournalAlreadyFoldedIntoTheOutboxIsNotUploadedTwice) {
    cloud_.answer("/api/save-flight-recording", 503, "{}");
    auto& api = start_with_session();
    api.start_recording();
    for (int i = 1; i <= 3; ++i) api.record_data_point({{"altitude", i}});
    // The crash comes after the outbox entry was written, before the journal went.
    const auto journal = api.journal_path();
    const auto copy = folder_.path() / "journal-copy";
    // The copy is taken before stop_recording removes the journal.
    std::filesystem::copy_file(journal, copy);
    api.stop_recording();
    ASSERT_EQ(api.outbox().waiting().size(), 1u);
    end_run();
    std::filesystem::copy_file(copy, journal);

    cloud_.forget_calls();
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":5})");
    auto& restarted = start();
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_TRUE(log_.has("[OUTBOX] The journal of the last recording is already in the outbox; removed it"));
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    std::this_thread::sleep_for(pause_ * 4);
    ASSERT_EQ(cloud_.calls_to("/api/save-flight-recording").size(), 1u);
    // calls()[0] is that single upload, because forget_calls ran before the restart.
    EXPECT_FALSE(ordered_json::parse(cloud_.calls()[0].body)["flight_data"].contains("recovered_after_crash"));
}

TEST_F(OutboxTest, DamagedEntriesAreKeptAsideAndTheSenderCarriesOn) {
    // Each entry carries a different fault: a wrong member type, a path outside the service, a top
    // level that is not an object, or text cut short.
    const std::pair<const char*, const char*> damaged[] = {
        {"path not text", R"({"path":1,"participant_id":"ABCD","body":{}})"},
        {"path outside the service", R"({"path":"http://elsewhere/","body":{}})"},
        {"body not an object", R"({"path":"/api/give-consent","body":[1]})"},
        {"participant not text", R"({"path":"/api/give-consent","participant_id":7,"body":{}})"},
        {"retried not a flag", R"({"path":"/api/give-consent","retried":"yes","body":{}})"},
        {"journal not text", R"({"path":"/api/save-flight-recording","journal":[],"body":{}})"},
        {"not an object", "[1,2,3]"},
        {"cut short", R"({"path":"/api/give-)"},
    };
    const auto outbox = paths_.temp_dir / "outbox";
    std::filesystem::create_directories(outbox);
    int n = 0;
    for (const auto& [name, text] : damaged) {
        char file[80];
        ++n;
        // With n from 1 to 8 this gives names such as
        // 0000000000000001-000001.give-consent.ABCD.json, in the same pattern as the sound entry
        // numbered 99, so every file is read as an entry.
        std::snprintf(file, sizeof file, "%016d-%06d.give-consent.ABCD.json", n, n);
        std::ofstream(outbox / file) << text;
    }
    // A sound entry after them still goes.
    std::ofstream(outbox / "0000000000000099-000099.give-consent.ABCD.json")
        << R"({"path":"/api/give-consent","participant_id":"ABCD","body":{"participant_id":"ABCD"}})";

    auto& api = start();
    ASSERT_TRUE(wait_until([&] { return api.outbox().waiting().empty(); }));
    // Every damaged entry is kept aside; none is deleted.
    EXPECT_EQ(api.outbox().kept().size(), std::size(damaged));
    ASSERT_EQ(cloud_.calls().size(), 1u);
    EXPECT_EQ(cloud_.calls()[0].body, R"({"participant_id":"ABCD"})");
    // One log line per damaged entry, with the placeholder in place of the path, each for
    // participant ABCD, which every file name carries, even where the participant member is
    // missing or not text.
    EXPECT_EQ(log_.count("[OUTBOX] Gave up on (unreadable entry) for participant ABCD: "),
              static_cast<int>(std::size(damaged)));
    // The sender lives on: a call queued now is still re-sent.
    cloud_.answer("/api/update-progress", 503, "{}");
    api.serve_participant_ui();
    api.update_page({{"page", 2}});
    cloud_.answer("/api/update-progress", 200, "{}");
    // pause_ keeps its default here, so a later sender round picks up the new entry without being
    // woken.
    EXPECT_TRUE(wait_until([&] { return api.outbox().waiting().empty(); }));
    EXPECT_TRUE(log_.has("[OUTBOX] Re-sent /api/update-progress"));
}

// The cloud double holds a re-send in flight. A page update made in the meantime must return at
// once, queued behind the re-send instead of blocking on it, and go out right after the release.
TEST_F(OutboxTest, ALiveCallDuringAReSendIsQueuedBehindItInsteadOfWaiting) {
    pause_ = std::chrono::hours(1);  // the sender runs only at start-up and when woken here
    cloud_.answer("/api/save-flight-recording", 503, "{}");
    auto& api = start_with_session();
    api.start_recording();
    api.record_data_point({{"altitude", 1}});
    api.stop_recording();
    ASSERT_EQ(api.outbox().waiting().size(), 1u);
    end_run();

    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":5})");
    cloud_.hold("/api/save-flight-recording");
    auto& restarted = start_with_session();
    ASSERT_TRUE(wait_until([&] { return cloud_.calls_held() == 1; }));  // the re-send is on its way

    // Run on another thread so that a blocking call shows up as a timeout instead of a hung test.
    auto page = std::async(std::launch::async, [&] { return restarted.update_page({{"page", 4}}); });
    ASSERT_EQ(page.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the page's call waited for the re-send";
    EXPECT_EQ(page.get()["status"], "page_updated");
    EXPECT_TRUE(log_.has("[OUTBOX] Queued /api/update-progress for participant ABCD: sent right after the call the "
                         "outbox is re-sending"));
    EXPECT_TRUE(log_.has("[PAGE] Updated to page 4 (cloud: False)"));
    // Not sent yet, because the held re-send is still ahead of it.
    EXPECT_TRUE(cloud_.calls_to("/api/update-progress").empty());

    // Sent right after the re-send, in the participant's order.
    cloud_.release("/api/save-flight-recording");
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    const auto pages = cloud_.calls_to("/api/update-progress");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].body, R"({"participant_id":"ABCD","current_page":4})");
    EXPECT_TRUE(log_.has("[OUTBOX] Re-sent /api/save-flight-recording for participant ABCD"));
    EXPECT_TRUE(restarted.outbox().kept().empty());
}

// When the re-sent registration is refused because the identifier already exists, every queued
// call of that participant is kept aside unsent.
TEST_F(OutboxTest, ARegistrationRefusedOnReSendKeepsTheParticipantsCallsAside) {
    pause_ = std::chrono::hours(1);
    // answer_all makes every path fail, so registration, consent and page all wait: three entries.
    cloud_.answer_all(503, "{}");
    auto& api = start();
    api.serve_participant_ui();
    const std::string id = api.session()->participant_id;
    api.give_consent();
    api.update_page({{"page", 2}});
    ASSERT_EQ(api.outbox().waiting().size(), 3u);
    end_run();

    // Meanwhile another device registered the same identifier.
    cloud_.forget_calls();
    cloud_.answer_all(200, R"({"success":true})");
    // A 200 status with success false still counts as a refused registration.
    cloud_.answer("/api/create-participant", 200, R"({"success":false,"detail":"participant already exists"})");
    auto& restarted = start();
    ASSERT_TRUE(wait_until([&] { return restarted.outbox().waiting().empty(); }));
    EXPECT_EQ(restarted.outbox().kept().size(), 3u);
    ASSERT_EQ(cloud_.calls().size(), 1u) << "no call may land on the other participant's record";
    EXPECT_EQ(cloud_.calls()[0].path, "/api/create-participant");
    EXPECT_TRUE(log_.has("[OUTBOX] Gave up on /api/give-consent for participant " + id +
                         ": the registration of participant " + id + " was refused"));
}

}  // namespace
}  // namespace velkor

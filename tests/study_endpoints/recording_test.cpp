/*
 * Tests the flight-status and recording endpoints and their helpers. sim_status reads the
 * fixture's bridge file anew on each call, record_data_point stores points only between
 * start_recording and stop_recording, and stop_recording builds the upload, logs it and sends it
 * to the cloud double. build_upload_payload and payload_size_text are checked directly without the
 * fixture, and RecordingJournal is timed against the real steady clock. The fixture's clock_ is
 * advanced by hand so that elapsed times come out exact.
 */
#include <fstream>

#include "endpoints_fixture.h"

namespace velkor {
namespace {

using test::EndpointsFixture;

// One full bridge record with fixed-point numbers and a nonzero fuel_quantity; tests copy it and
// replace the fuel to show that zero fuel reads as disconnected.
const std::string kBridgeLine =
    R"({"timestamp":0,"altitude":2500.00,"indicated_altitude":2500.00,"altitude_above_ground":0.00,)"
    R"("airspeed_indicated":120.50,"airspeed_true":120.50,"gps_ground_speed":118.27,"heading_magnetic":207.00,)"
    R"("heading_true":207.00,"vertical_speed":-500.00,"elevator_position":0.00,"aileron_position":0.00,)"
    R"("rudder_position":0.00,"throttle_position":0.00,"fuel_quantity":1651.34,"engine_rpm":0.00,)"
    R"("autopilot_master":false,"autopilot_heading":false,"autopilot_altitude":false,"autopilot_speed":false,)"
    R"("is_paused":false,"latitude":47.43183333,"longitude":11.93966667,"aircraft_title":"MSFS 2024 Aircraft",)"
    R"("aircraft_type":"Connected"})";

using SimStatus = EndpointsFixture;

// Each sim_status call reads the file again: missing, zero fuel, cut short and complete each give
// their own answer, and every disconnected answer adds one log line, counted after each step.
TEST_F(SimStatus, ReadsTheBridgeFileCallByCall) {
    auto& api = start();  // needs no session
    const std::string disconnected = "[SIMCONNECT] Disconnected - Bridge file not found or no data";
    auto write = [&](const std::string& text) { std::ofstream(paths_.data_file, std::ios::binary) << text; };

    EXPECT_EQ(api.sim_status().dump(), R"({"connected":false})");
    EXPECT_EQ(log_.count(disconnected), 1);

    std::string fuel_zero = kBridgeLine;
    // Seven characters are replaced, exactly the text 1651.34.
    fuel_zero.replace(fuel_zero.find("1651.34"), 7, "0.00");
    write(fuel_zero);
    EXPECT_EQ(api.sim_status().dump(), R"({"connected":false})");
    EXPECT_EQ(log_.count(disconnected), 2);
    // Zero fuel is reported as a disconnection, not as a read error.
    EXPECT_FALSE(log_.has("Error reading"));

    write(kBridgeLine.substr(0, 200));  // caught mid-write
    EXPECT_EQ(api.sim_status().dump(), R"({"connected":false})");
    EXPECT_TRUE(log_.has("[SIMCONNECT] Error reading flight data: "));
    EXPECT_EQ(log_.count(disconnected), 3);

    write(kBridgeLine);
    EXPECT_EQ(api.sim_status().dump(),
              R"({"connected":true,"aircraft":"MSFS 2024 Aircraft","altitude":2500.0,"fuel":1651.34,"speed":120.5,)"
              R"("heading":207.0,"vs":-500.0,"bank":0,"pitch":0,"n1":0,"rpm":0.0,"lat":47.43183333,"lon":11.93966667})");
    EXPECT_TRUE(log_.has(
        "[SIMCONNECT] Connected - Aircraft: MSFS 2024 Aircraft, Speed: 120.5kts, Alt: 2500ft, Fuel: 1651.3gal"));

    write("{\"fuel_quantity\":5,\"aircraft_title\":\"Caf\xE9\"}");  // a title in a single-byte code page
    // The single-byte title must come back as valid UTF-8, two bytes in place of the one.
    EXPECT_EQ(api.sim_status()["aircraft"], "Caf\xC3\xA9");

    // With only fuel given, the missing members fall back to Unknown and 0.
    write(R"({"fuel_quantity":5})");
    const auto defaults = api.sim_status();
    EXPECT_EQ(defaults["aircraft"], "Unknown");
    EXPECT_EQ(defaults["altitude"], 0);
    EXPECT_EQ(defaults["lon"], 0);
}

using Recording = EndpointsFixture;

// record_data_point answers not_recording outside a recording. While recording, each point is
// filled out to a fixed set of members with unknown ones dropped, and the count is logged at every
// 30th point.
TEST_F(Recording, PointsAreStoredOnlyWhileRecordingAndCountedInThirties) {
    auto& api = start_with_session();
    EXPECT_EQ(api.record_data_point({{"altitude", 1}}).dump(), R"({"status":"not_recording"})");
    EXPECT_EQ(api.start_recording().dump(), R"({"status":"recording","participant_id":"ABCD"})");
    EXPECT_TRUE(log_.has("[RECORDING] Started recording"));

    clock_->advance(0.5);
    EXPECT_EQ(api.record_data_point({{"aircraft", "C172"}, {"altitude", 3000.5}, {"extra", 1}}).dump(),
              R"({"status":"recorded","points":1})");
    // elapsed_time is 0.5 from the clock advance, unlisted members become 0, extra is gone, and
    // the timestamp comes from the fixture clock.
    EXPECT_EQ(session().flight_data_approach_1.at(0).dump(),
              R"({"elapsed_time":0.5,"aircraft":"C172","altitude":3000.5,"speed":0,"heading":0,"vs":0,"bank":0,)"
              R"("pitch":0,"fuel":0,"rpm":0,"n1":0,"lat":0,"lon":0,"timestamp":1765000000.75})");
    // Points 2 to 61 bring the count to 61, so the count is logged at 30 and 60 and nowhere else.
    for (int i = 2; i <= 61; ++i) api.record_data_point({{"altitude", i}});
    EXPECT_EQ(log_.count("[RECORDING] Approach 1: Collected 30 data points"), 1);
    EXPECT_EQ(log_.count("[RECORDING] Approach 1: Collected 60 data points"), 1);
    EXPECT_FALSE(log_.has("Collected 31 "));
    EXPECT_FALSE(log_.has("Collected 61 "));

    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":17})");
    EXPECT_EQ(api.stop_recording().dump(), R"({"status":"next_approach","approach":2})");
    EXPECT_EQ(api.record_data_point({{"altitude", 1}}).dump(), R"({"status":"not_recording"})");
    EXPECT_EQ(session().flight_data_approach_1.size(), 61u);  // kept after the switch
    EXPECT_TRUE(session().flight_data_approach_2.empty());
    EXPECT_TRUE(log_.has("[OK] Upload successful! Recording ID: 17"));
    // After the stop, approach 2 is current and its store is emptied.
    EXPECT_TRUE(log_.has("[DEBUG] Cleared approach 2 data - ready for fresh VQPR recording"));
}

// A second start_recording resets the starting time but keeps the stored points: 1 s after the
// first start gives 1.0, then 9 s later a new start plus 2 s gives 2.0 rather than 12.0.
TEST_F(Recording, ASecondStartKeepsThePointsAndMeasuresFromTheNewStart) {
    auto& api = start_with_session();
    api.start_recording();
    clock_->advance(1);
    api.record_data_point({});
    clock_->advance(9);
    api.start_recording();
    clock_->advance(2);
    EXPECT_EQ(api.record_data_point({})["points"], 2);
    EXPECT_DOUBLE_EQ(session().flight_data_approach_1[0]["elapsed_time"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(session().flight_data_approach_1[1]["elapsed_time"].get<double>(), 2.0);
}

// The participant is assigned group B and overridden to A. The override changes what the page
// showed, but the upload's briefing_type and the log's Group line follow the assigned group B.
TEST_F(Recording, UploadCarriesDefaultsTheAssignedGroupsBriefingTypeAndItsSize) {
    auto& api = start_with_session("B");
    api.admin_login({{"password", "pw-123456"}});
    api.set_group_override({{"group", "A"}});  // the page briefed approach 1 by video
    api.start_recording();
    api.record_data_point({{"aircraft", "C172"}, {"altitude", 2500}});
    api.record_data_point({{"aircraft", "C172"}, {"altitude", 2400}});
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":"rec-1"})");
    api.stop_recording();

    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 1u);
    const auto body = ordered_json::parse(uploads[0].body);
    // The order of the body's members is checked as well, which ordered_json keeps.
    std::vector<std::string> members;
    for (const auto& item : body.items()) members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"participant_id", "airport", "ac_type", "confidence", "briefing_type",
                                                 "flight_data"}));
    EXPECT_EQ(body["participant_id"], "ABCD");
    EXPECT_EQ(body["airport"], "LOWI");
    EXPECT_EQ(body["ac_type"], "UNKNOWN");
    EXPECT_EQ(body["confidence"], 3);
    EXPECT_EQ(body["briefing_type"], "PDF");
    // flight_data holds the points and nothing else.
    ASSERT_EQ(body["flight_data"].size(), 1u);
    ASSERT_EQ(body["flight_data"]["points"].size(), 2u);
    EXPECT_EQ(body["flight_data"]["points"][1]["altitude"], 2400);
    EXPECT_EQ(uploads[0].api_key, test::kTestKey);

    EXPECT_TRUE(log_.has("[WARNING] No aircraft type entered by user for approach 1"));
    EXPECT_TRUE(log_.has("[WARNING] No confidence rating for approach 1, using default: 3"));
    // The upload block is framed by lines of 60 '=' characters, the first of them preceded by a
    // newline.
    const std::string rule(60, '=');
    const std::string records[] = {"\n" + rule,
                                   "[UPLOAD] Starting flight data upload...",
                                   "  Participant ID: ABCD",
                                   "  Group: B",
                                   "  Airport: LOWI",
                                   "  Aircraft: UNKNOWN",
                                   "  Confidence: 3/5",
                                   "  Briefing Type: PDF",
                                   "  Data Points: 2",
                                   "  JSON Blob Size: " + payload_size_text(uploads[0].body.size()),
                                   "  Target: " + cloud_.url() + "/api/save-flight-recording",
                                   rule};
    std::string block;
    // Each record is expected right after the "] " that ends a log prefix once the times are
    // stripped, so the block must appear as consecutive log records.
    for (const auto& record : records) block += "] " + record + "\n";
    const std::string stripped = test::without_times(log_.text());
    EXPECT_NE(stripped.find(block), std::string::npos) << stripped;
}

// Resuming at page 7 puts the participant on approach 2, so the single recording is stored under
// approach 2 and uploaded as VQPR. The stop answers completed because approach 2 is the last.
TEST_F(Recording, AParticipantResumedOnTheSecondSetupPageRecordsApproach2) {
    cloud_.answer("/api/check-participation", 200,
                  R"({"exists":true,"is_complete":false,"participant_id":"ABCD","group":"A","current_page":7})");
    auto& api = start();
    api.serve_participant_ui();
    api.start_recording();
    api.record_data_point({{"altitude", 8000}});
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":"rec-2"})");
    EXPECT_EQ(api.stop_recording()["status"], "completed");

    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 1u);
    const auto body = ordered_json::parse(uploads[0].body);
    EXPECT_EQ(body["airport"], "VQPR");
    EXPECT_EQ(body["briefing_type"], "PDF");  // group A briefs approach 2 with slides
    EXPECT_EQ(session().flight_data_approach_2.size(), 1u);
    EXPECT_TRUE(session().flight_data_approach_1.empty());
}

struct BriefingCase {
    std::string group;
    int approach;
    std::string airport;
    std::string briefing_type;
};

// For each group and approach the override is set to the other group, yet airport and briefing
// type must follow the assigned group. Approach 1 has type C172 and confidence 0; approach 2 has
// neither, so only approach 2 gets the defaults and the missing flags.
TEST(UploadPayload, BriefingTypeAndDefaultsFollowTheAssignedGroup) {
    const BriefingCase cases[] = {
        {"A", 1, "LOWI", "VID"}, {"A", 2, "VQPR", "PDF"}, {"B", 1, "LOWI", "PDF"}, {"B", 2, "VQPR", "VID"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group + std::to_string(c.approach));
        VelkorSession session("ABCD", c.group, "f");
        session.group_override = c.group == "A" ? "B" : "A";
        session.aircraft_type_approach_1 = "C172";
        session.aircraft_type_approach_2 = "";
        session.confidence_approach_1 = 0;
        const auto payload = build_upload_payload(session, c.approach);
        EXPECT_EQ(payload.airport, c.airport);
        EXPECT_EQ(payload.body["briefing_type"], c.briefing_type);
        EXPECT_EQ(payload.body["ac_type"], c.approach == 1 ? "C172" : "UNKNOWN");
        EXPECT_EQ(payload.ac_type_missing, c.approach == 2);
        EXPECT_EQ(payload.body["confidence"], c.approach == 1 ? 0 : 3);  // a rating of 0 stays 0
        EXPECT_EQ(payload.confidence_missing, c.approach == 2);
    }
}

// Kilobytes are the bytes divided by 1024, shown to two places: 10,000 / 1024 = 9.765625 gives
// 9.77 and 1,234,567 / 1024 ≈ 1205.63. The byte count is grouped in thousands with commas.
TEST(UploadPayload, SizeLineShowsKilobytesAndGroupedBytes) {
    const std::pair<std::size_t, const char*> cases[] = {{10'000, "9.77 KB (10,000 bytes)"},
                                                         {0, "0.00 KB (0 bytes)"},
                                                         {999, "0.98 KB (999 bytes)"},
                                                         {1'234'567, "1205.63 KB (1,234,567 bytes)"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(payload_size_text(bytes), text);
}

// Three stops in a row: a 200 without recording_id keeps the payload aside and moves on, a 422 is
// logged and kept, and after that approach 2 stays current, so a further stop uploads VQPR again.
TEST_F(Recording, ReplyOutcomesAreLoggedWithoutChangingTheReply) {
    auto& api = start_with_session();
    // The cloud did not store this flight (it holds another one): it is kept
    // aside, never deleted.
    cloud_.answer("/api/save-flight-recording", 200, R"({"detail":"Recording already exists for ABCD/LOWI"})");
    // A 200 without a recording_id still moves the session on to approach 2.
    EXPECT_EQ(api.stop_recording()["status"], "next_approach");
    EXPECT_TRUE(log_.has("[WARNING] Recording already uploaded for LOWI"));
    EXPECT_TRUE(api.outbox().waiting().empty());
    ASSERT_EQ(api.outbox().kept().size(), 1u);
    EXPECT_EQ(log_.count("[OUTBOX] Gave up on /api/save-flight-recording for participant ABCD: the cloud service "
                         "answered: Recording already exists for ABCD/LOWI - kept aside for the researcher in "),
              1);
    EXPECT_NE(test::read_text(api.outbox().kept()[0]).find(R"("airport":"LOWI")"), std::string::npos);

    cloud_.answer("/api/save-flight-recording", 422, R"({"detail":"points missing"})");
    // This stop uploads approach 2, the last, so the reply is completed with show_email even
    // though the upload failed.
    EXPECT_EQ(api.stop_recording().dump(), R"({"status":"completed","show_email":true})");
    EXPECT_TRUE(log_.has("[API ERROR] /api/save-flight-recording: HTTP 422"));
    EXPECT_TRUE(log_.has("[CUSTOM ERROR] Upload failed - no ID returned\n"));
    // For the HTTP error, the response is logged as null.
    EXPECT_TRUE(log_.has("  Response: null\n"));
    EXPECT_EQ(api.outbox().kept().size(), 2u);  // refused: kept for the researcher, not lost
    EXPECT_TRUE(log_.has("[OUTBOX] Gave up on /api/save-flight-recording for participant ABCD"));

    // Approach 2 is the last: every later stop uploads it again.
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":3})");
    EXPECT_EQ(api.stop_recording().dump(), R"({"status":"completed","show_email":true})");
    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(ordered_json::parse(uploads[1].body)["airport"], "VQPR");
    EXPECT_EQ(ordered_json::parse(uploads[2].body)["airport"], "VQPR");
    EXPECT_EQ(session().current_approach, 2);
}

// Stopping without a start still uploads, with an empty points array.
TEST_F(Recording, StopWithoutStartUploadsWhatTheApproachHolds) {
    auto& api = start_with_session();
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":1})");
    EXPECT_EQ(api.stop_recording()["status"], "next_approach");
    const auto uploads = cloud_.calls_to("/api/save-flight-recording");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(ordered_json::parse(uploads[0].body)["flight_data"].dump(), R"({"points":[]})");
    EXPECT_TRUE(log_.has("  Data Points: 0\n"));
}

// A version in the reply is logged, and the recording counts as delivered: nothing waits and
// nothing is kept aside.
TEST_F(Recording, AFurtherVersionStoredByTheCloudIsSaidInTheLog) {
    auto& api = start_with_session();
    cloud_.answer("/api/save-flight-recording", 200, R"({"success":true,"recording_id":8,"version":2})");
    api.stop_recording();
    EXPECT_TRUE(log_.has("[OK] Upload successful! Recording ID: 8\n"));
    EXPECT_TRUE(log_.has("[UPLOAD] Stored as version 2 of the LOWI recording: the cloud service keeps the earlier one as well"));
    EXPECT_TRUE(api.outbox().waiting().empty());
    EXPECT_TRUE(api.outbox().kept().empty());
}

// Appends a point about every 10 ms for 2.5 s and checks that any line appended more than a second
// ago is counted as synced. Syncs must be at least two but fewer than a fifth of the points, so
// they are batched rather than made per point.
TEST(RecordingJournalSync, PointsReachTheDiskWithinASecondWithoutAFlushPerPoint) {
    test::TempFolder folder;
    RecordingJournal journal(folder.path() / "journal.jsonl");
    journal.begin({{"journal", "recording"}});
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, std::size_t>> appended;
    const auto start = Clock::now();
    for (int n = 0; Clock::now() - start < std::chrono::milliseconds(2500); ++n) {
        journal.append({{"altitude", n}});
        // lines_written includes the header from begin, so each record pairs a time with the line
        // count up to and including this point.
        appended.emplace_back(Clock::now(), journal.lines_written());
        const auto synced = journal.lines_synced();
        const auto now = Clock::now();
        for (const auto& [when, lines] : appended)
            if (now - when > std::chrono::seconds(1)) {
                ASSERT_GE(synced, lines) << "a point older than a second is not on the disk";
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(journal.syncs(), 2u);
    // About 250 points in 2.5 s means fewer than roughly 50 syncs are allowed.
    EXPECT_LT(journal.syncs() * 5, appended.size()) << "flushed nearly once per point";
    // The last points reach the disk without waiting for another one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(journal.lines_synced(), journal.lines_written());
    // Plus one for the header line written by begin.
    EXPECT_EQ(journal.lines_written(), appended.size() + 1);
    journal.close();
    // The first point must start right after the header line and its newline.
    EXPECT_EQ(test::read_text(folder.path() / "journal.jsonl").find("{\"altitude\":0}"), std::string("{\"journal\":\"recording\"}\n").size());
}

}  // namespace
}  // namespace velkor

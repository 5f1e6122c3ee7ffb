/*
 * Exercises the running HTTP service through CloudServiceFixture. The fixture supplies a client,
 * the post and post_raw helpers, the CloudStore behind the service, and stop/start to restart on
 * the same directory. Each test sends JSON to the /api endpoints and then checks both the reply
 * and what the store holds, so a refused call is shown to change nothing. Covered are key checks,
 * body validation with a detail message, the participant lifecycle up to completion, duplicate and
 * versioned recordings, and upgrading a first-schema database. Persistence in WAL mode, ranged
 * video serving and refusal of a newer schema are covered as well.
 */
#include <fstream>

#include <sqlite3.h>

#include "cloud_test_support.h"

using nlohmann::json;
using velkor::cloud::testing::CloudServiceFixture;
using velkor::cloud::testing::test_key;

namespace {

// Every API endpoint, so the key test reaches each of them.
const char* const all_paths[] = {
    "/api/check-participation", "/api/create-participant",        "/api/give-consent",
    "/api/update-progress",     "/api/update-participant-info",   "/api/complete-study-submission",
    "/api/save-flight-recording"};

// A create body that is valid in every field, so a refusal can only come from the key.
const json valid_create = {{"participant_id", "ABCD"}, {"group", "A"}, {"device_fingerprint", "0123456789abcdef"}};

}  // namespace

class CloudService : public CloudServiceFixture {};

TEST_F(CloudService, EveryCallNeedsTheRightKey) {
    // Wrong keys: none at all, one character short, one character off, one character extra, and 64
    // uppercase letters.
    const std::string wrong_keys[] = {"", std::string(63, 'a'), std::string(63, 'a') + "b", test_key + "a",
                                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    for (const char* path : all_paths) {
        for (const auto& key : wrong_keys) {
            // An empty key means no X-API-Key header is sent; the call goes through the bare
            // client.
            auto res = key.empty() ? client().Post(path, valid_create.dump(), "application/json")
                                   : post_raw(path, valid_create.dump(), key);
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status, 401) << path << " with key '" << key << "'";
            EXPECT_TRUE(json::parse(res->body).contains("detail"));
        }
    }
    // After all refusals the store is still empty. The same body then succeeds with the right key,
    // showing the body itself was fine.
    EXPECT_TRUE(store_->participants().empty()) << "a refused call must change nothing";
    EXPECT_EQ(post("/api/create-participant", valid_create).first, 200);
}

TEST_F(CloudService, BadBodiesGet400WithDetail) {
    // One participant exists, so calls naming ABCD can fail only because of their bodies.
    create("ABCD", "A", "fp1");
    struct Case {
        const char* path;
        std::string body;
        const char* detail_part;
    } cases[] = {
        {"/api/check-participation", "not json", "not JSON"},
        {"/api/check-participation", "", "not JSON"},
        {"/api/check-participation", "[1,2]", "JSON object"},
        {"/api/check-participation", "{}", "device_fingerprint"},
        {"/api/check-participation", R"({"device_fingerprint": 12})", "device_fingerprint"},
        {"/api/create-participant", R"({"participant_id":"WXYZ","group":"C","device_fingerprint":"x"})", "group"},
        {"/api/create-participant", R"({"participant_id":"","group":"A","device_fingerprint":"x"})", "participant_id"},
        {"/api/create-participant", R"({"participant_id":"WXYZ","group":"A"})", "device_fingerprint"},
        {"/api/give-consent", R"({"participant":"ABCD"})", "participant_id"},
        {"/api/update-progress", R"({"participant_id":"ABCD"})", "current_page"},
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":"3"})", "current_page"},
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":2.5})", "current_page"},
        {"/api/update-participant-info", R"({"participant_id":"ABCD","pilot_certificate":"PPL","irl_hours":"x","msfs_years":1})", "irl_hours"},
        {"/api/update-participant-info", R"({"participant_id":"ABCD","irl_hours":1,"msfs_years":1})", "pilot_certificate"},
        {"/api/complete-study-submission", R"({"participant_id":"ABCD","email":null,"consent_voucher":"yes","consent_alpha_beta":false})", "consent_voucher"},
        {"/api/complete-study-submission", R"({"participant_id":"ABCD","consent_voucher":true,"consent_alpha_beta":false})", "email"},
        {"/api/complete-study-submission", R"({"participant_id":"ABCD","email":5,"consent_voucher":true,"consent_alpha_beta":false})", "email"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"VNPB","ac_type":"C172","confidence":3,"briefing_type":"VID","flight_data":{"points":[]}})", "airport"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"LOWI","ac_type":"C172","confidence":"high","briefing_type":"VID","flight_data":{"points":[]}})", "confidence"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"LOWI","ac_type":"C172","confidence":3,"briefing_type":"VIDEO","flight_data":{"points":[]}})", "briefing_type"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"LOWI","ac_type":"C172","confidence":3,"briefing_type":"VID","flight_data":{}})", "points"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"LOWI","ac_type":"C172","confidence":3,"briefing_type":"VID","flight_data":{"points":[1,2]}})", "points"},
        {"/api/save-flight-recording", R"({"participant_id":"ABCD","airport":"LOWI","confidence":3,"briefing_type":"VID","flight_data":{"points":[]}})", "ac_type"},
    };
    // Each case names a field that its detail must mention. For example, current_page 2.5 fails
    // because it is not a whole number, and VNPB fails as an airport while the other fields are
    // valid.
    for (const auto& c : cases) {
        auto res = post_raw(c.path, c.body);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 400) << c.path << " " << c.body;
        // Parsed without exceptions, so a reply that is not JSON fails the assertion below instead
        // of aborting the test.
        auto reply = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply["detail"].is_string()) << res->body;
        EXPECT_NE(reply["detail"].get<std::string>().find(c.detail_part), std::string::npos)
            << c.path << " " << c.body << " -> " << reply["detail"];
    }
    // None of the bad calls may have changed ABCD or added participants or recordings.
    auto stored = store_->find("ABCD");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->current_page, 1);
    EXPECT_FALSE(stored->is_complete);
    EXPECT_TRUE(store_->recordings().empty());
    EXPECT_EQ(store_->participants().size(), 1u);
}

TEST_F(CloudService, ParticipantLifecycleIsStoredAndReported) {
    // An unknown device is answered with 200 and exists false, not with an error status.
    auto [status, unknown] = post("/api/check-participation", {{"device_fingerprint", "0123456789abcdef"}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(unknown["exists"], false);

    create("ABCD", "B", "0123456789abcdef");
    auto [s1, fresh] = post("/api/check-participation", {{"device_fingerprint", "0123456789abcdef"}});
    // The full reply for a fresh participant: page 1, not complete and not a test.
    EXPECT_EQ(fresh, (json{{"exists", true}, {"is_complete", false}, {"participant_id", "ABCD"}, {"group", "B"},
                           {"current_page", 1}, {"is_test", false}}));

    EXPECT_EQ(post("/api/give-consent", {{"participant_id", "ABCD"}}).first, 200);
    EXPECT_EQ(post("/api/update-progress", {{"participant_id", "ABCD"}, {"current_page", 5}}).first, 200);
    EXPECT_EQ(post("/api/update-participant-info",
                   {{"participant_id", "ABCD"}, {"pilot_certificate", "PPL"}, {"irl_hours", 120}, {"msfs_years", 3}})
                  .first,
              200);
    auto [s2, progress] = post("/api/check-participation", {{"device_fingerprint", "0123456789abcdef"}});
    EXPECT_EQ(progress["current_page"], 5);
    EXPECT_EQ(progress["is_complete"], false);

    // An email of null is accepted and stored as no value, as checked further down.
    auto [s3, done] = post("/api/complete-study-submission", {{"participant_id", "ABCD"}, {"email", nullptr},
                                                              {"consent_voucher", true}, {"consent_alpha_beta", false}});
    EXPECT_EQ(s3, 200);
    EXPECT_EQ(done["success"], true);
    auto [s4, complete] = post("/api/check-participation", {{"device_fingerprint", "0123456789abcdef"}});
    EXPECT_EQ(complete["is_complete"], true);
    EXPECT_EQ(complete["participant_id"], "ABCD");

    auto p = store_->find("ABCD");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->consent_at.has_value());
    EXPECT_EQ(p->pilot_certificate, "PPL");
    EXPECT_EQ(p->irl_hours, 120);
    EXPECT_EQ(p->msfs_years, 3);
    EXPECT_FALSE(p->email.has_value());
    EXPECT_EQ(p->consent_voucher, true);
    EXPECT_EQ(p->consent_alpha_beta, false);
    EXPECT_TRUE(p->completed_at.has_value());

    // The test flag is set by the researcher in the database, and reported.
    ASSERT_TRUE(store_->set_test_flag("ABCD", true));
    // A flag set directly in the store appears in the next check-participation reply.
    EXPECT_EQ(post("/api/check-participation", {{"device_fingerprint", "0123456789abcdef"}}).second["is_test"], true);
}

TEST_F(CloudService, CreateRefusesATakenIdentifierOrDevice) {
    // A taken id or a taken device gets 200 with success false and a detail, not an error status.
    create("ABCD", "A", "fp-one");
    auto [s1, same_id] = post("/api/create-participant",
                              {{"participant_id", "ABCD"}, {"group", "B"}, {"device_fingerprint", "fp-two"}});
    EXPECT_EQ(s1, 200);
    EXPECT_EQ(same_id["success"], false);
    EXPECT_TRUE(same_id["detail"].is_string());
    auto [s2, same_device] = post("/api/create-participant",
                                  {{"participant_id", "WXYZ"}, {"group", "B"}, {"device_fingerprint", "fp-one"}});
    EXPECT_EQ(s2, 200);
    EXPECT_EQ(same_device["success"], false);

    // The same registration again (a re-send after a lost reply) is answered as the first.
    auto [s3, again] = post("/api/create-participant",
                            {{"participant_id", "ABCD"}, {"group", "A"}, {"device_fingerprint", "fp-one"}});
    EXPECT_EQ(s3, 200);
    EXPECT_EQ(again["success"], true);

    // Neither refused create added a participant or changed ABCD's group, and fp-two stays
    // unregistered.
    ASSERT_EQ(store_->participants().size(), 1u);
    EXPECT_EQ(store_->find("ABCD")->group, "A");
    EXPECT_EQ(post("/api/check-participation", {{"device_fingerprint", "fp-two"}}).second["exists"], false);
}

TEST_F(CloudService, CallsForAnUnknownParticipantAreRefused) {
    // One call per endpoint that names a participant. Each must answer 404 with the id in its
    // detail and store nothing.
    const std::pair<const char*, json> calls[] = {
        {"/api/give-consent", {{"participant_id", "ZZZZ"}}},
        {"/api/update-progress", {{"participant_id", "ZZZZ"}, {"current_page", 2}}},
        {"/api/update-participant-info", {{"participant_id", "ZZZZ"}, {"pilot_certificate", "NONE"}, {"irl_hours", 0}, {"msfs_years", 0}}},
        {"/api/complete-study-submission", {{"participant_id", "ZZZZ"}, {"email", "a@b.c"}, {"consent_voucher", false}, {"consent_alpha_beta", false}}},
        {"/api/save-flight-recording", recording("ZZZZ", "LOWI", json::array())},
    };
    for (const auto& [path, body] : calls) {
        auto [status, reply] = post(path, body);
        EXPECT_EQ(status, 404) << path;
        EXPECT_NE(reply["detail"].get<std::string>().find("ZZZZ"), std::string::npos) << path;
    }
    EXPECT_TRUE(store_->participants().empty());
    EXPECT_TRUE(store_->recordings().empty());
}

TEST_F(CloudService, ARecordingIsStoredOnceAsReceivedAndADifferentOneAsAFurtherVersion) {
    create("ABCD", "A", "fp");
    // Spacing and number forms must survive: the body is kept as sent.
    const std::string raw =
        R"({"participant_id": "ABCD", "airport": "LOWI", "ac_type": "C172", "confidence": 4, )"
        R"("briefing_type": "VID", "flight_data": {"points": [{"elapsed_time": 0.50, "altitude": 5000.0}]}})";
    // post_raw sends the exact bytes, so the stored body can be compared with raw further down.
    auto first = post_raw("/api/save-flight-recording", raw);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    auto first_reply = json::parse(first->body);
    ASSERT_TRUE(first_reply["recording_id"].is_number_integer()) << first->body;
    EXPECT_EQ(first_reply["version"], 1);

    // The same bytes again (a re-send after a lost reply) are stored once.
    auto again = post_raw("/api/save-flight-recording", raw);
    ASSERT_TRUE(again);
    // Any 2xx status is accepted for the duplicate. The reply must carry existing_recording_id
    // pointing at the first row, and no recording_id.
    EXPECT_GE(again->status, 200);
    EXPECT_LT(again->status, 300);
    auto again_reply = json::parse(again->body);
    EXPECT_FALSE(again_reply.contains("recording_id")) << "a duplicate must not look like a new recording";
    EXPECT_NE(again_reply["detail"].get<std::string>().find("already exists"), std::string::npos);
    EXPECT_EQ(again_reply["existing_recording_id"], first_reply["recording_id"]);

    // A different airport for the same participant is a new recording at version 1.
    auto [s, second_airport] = post("/api/save-flight-recording", recording("ABCD", "VQPR", json::array()));
    EXPECT_EQ(s, 200);
    EXPECT_NE(second_airport["recording_id"], first_reply["recording_id"]);
    EXPECT_EQ(second_airport["version"], 1);

    // Another flight of the same approach (say after a restart) is kept too.
    auto [s2, refly] = post("/api/save-flight-recording", recording("ABCD", "LOWI", json::array({{{"altitude", 7}}})));
    EXPECT_EQ(s2, 200);
    ASSERT_TRUE(refly["recording_id"].is_number_integer()) << refly;
    EXPECT_EQ(refly["version"], 2);
    // A different body for the same participant and airport becomes version 2. Its detail says so
    // and does not use the duplicate wording.
    EXPECT_NE(refly["detail"].get<std::string>().find("version 2"), std::string::npos);
    EXPECT_EQ(refly["detail"].get<std::string>().find("already exists"), std::string::npos);
    // Resending that second body is a duplicate of version 2, not of version 1.
    auto [s3, refly_again] = post("/api/save-flight-recording", recording("ABCD", "LOWI", json::array({{{"altitude", 7}}})));
    EXPECT_EQ(refly_again["existing_recording_id"], refly["recording_id"]);

    // Three rows in order: LOWI version 1, VQPR version 1, LOWI version 2. The two duplicates
    // added nothing.
    auto stored = store_->recordings();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].body, raw);
    EXPECT_EQ(stored[0].airport, "LOWI");
    EXPECT_EQ(stored[0].ac_type, "C172");
    EXPECT_EQ(stored[0].confidence, 4);
    EXPECT_EQ(stored[0].briefing_type, "VID");
    EXPECT_EQ(stored[0].version, 1);
    EXPECT_EQ(stored[1].airport, "VQPR");
    EXPECT_EQ(stored[2].airport, "LOWI");
    EXPECT_EQ(stored[2].version, 2);
}

TEST_F(CloudService, ACompletedParticipantNoLongerChanges) {
    create("ABCD", "A", "fp");
    const json completion = {{"participant_id", "ABCD"}, {"email", "first@example.org"}, {"consent_voucher", true},
                             {"consent_alpha_beta", false}};
    ASSERT_EQ(post("/api/complete-study-submission", completion).first, 200);
    const auto before = store_->find("ABCD");

    // Changes after completion: a completion with another email, then consent, progress and info.
    // Each must be refused with 409.
    json other = completion;
    other["email"] = "second@example.org";
    const std::pair<const char*, json> changes[] = {
        {"/api/complete-study-submission", other},
        {"/api/give-consent", {{"participant_id", "ABCD"}}},
        {"/api/update-progress", {{"participant_id", "ABCD"}, {"current_page", 2}}},
        {"/api/update-participant-info",
         {{"participant_id", "ABCD"}, {"pilot_certificate", "ATPL"}, {"irl_hours", 1}, {"msfs_years", 1}}},
    };
    for (const auto& [path, body] : changes) {
        auto [status, reply] = post(path, body);
        EXPECT_EQ(status, 409) << path;
        EXPECT_NE(reply["detail"].get<std::string>().find("has completed the study"), std::string::npos) << path;
    }
    // The same completion again is a re-send after a lost reply.
    EXPECT_EQ(post("/api/complete-study-submission", completion), std::make_pair(200, json{{"success", true}}));

    // The first completion's values stand. Consent and pilot info were never set, because their
    // calls were refused.
    const auto after = store_->find("ABCD");
    EXPECT_EQ(after->email, "first@example.org");
    EXPECT_EQ(after->completed_at, before->completed_at);
    EXPECT_EQ(after->current_page, before->current_page);
    EXPECT_FALSE(after->consent_at.has_value());
    EXPECT_FALSE(after->pilot_certificate.has_value());
    // A recording still on its way when the participant completed is taken.
    EXPECT_EQ(post("/api/save-flight-recording", recording("ABCD", "VQPR", json::array())).first, 200);
}

TEST_F(CloudService, ADatabaseOfTheFirstVersionKeepsItsRecordings) {
    // The service is stopped and the database file is removed with its -wal and -shm companions,
    // so a first-version database can be written in its place.
    stop();
    const auto file = dir_ / velkor::cloud::CloudStore::database_file_name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / velkor::cloud::CloudStore::database_file_name).c_str(), &db), SQLITE_OK);
    // First schema: recordings are unique per participant and airport, there is no version column,
    // and user_version is 1.
    const char* first_version = R"sql(
        CREATE TABLE participants (participant_id TEXT PRIMARY KEY, device_fingerprint TEXT NOT NULL UNIQUE,
            grp TEXT NOT NULL, current_page INTEGER NOT NULL DEFAULT 1, is_test INTEGER NOT NULL DEFAULT 0,
            created_at TEXT NOT NULL, consent_at TEXT, pilot_certificate TEXT, irl_hours INTEGER, msfs_years INTEGER,
            is_complete INTEGER NOT NULL DEFAULT 0, completed_at TEXT, email TEXT, consent_voucher INTEGER,
            consent_alpha_beta INTEGER);
        CREATE TABLE recordings (recording_id INTEGER PRIMARY KEY AUTOINCREMENT,
            participant_id TEXT NOT NULL REFERENCES participants(participant_id), airport TEXT NOT NULL,
            ac_type TEXT NOT NULL, confidence REAL NOT NULL, briefing_type TEXT NOT NULL, body TEXT NOT NULL,
            received_at TEXT NOT NULL, UNIQUE (participant_id, airport));
        INSERT INTO participants (participant_id, device_fingerprint, grp, created_at) VALUES ('ABCD', 'fp', 'A', 't');
        INSERT INTO recordings (participant_id, airport, ac_type, confidence, briefing_type, body, received_at)
            VALUES ('ABCD', 'LOWI', 'C172', 3, 'VID', '{"old":true}', 't');
        PRAGMA user_version = 1;)sql";
    ASSERT_EQ(sqlite3_exec(db, first_version, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    // Restarting opens this old file, and its row must come back as version 1 with its body
    // intact.
    start();
    auto stored = store_->recordings();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].body, R"({"old":true})");
    EXPECT_EQ(stored[0].version, 1);
    // A second LOWI recording, which the old unique constraint would reject, is taken as version 2
    // after the upgrade.
    auto [status, reply] = post("/api/save-flight-recording", recording("ABCD", "LOWI", json::array()));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply["version"], 2);
}

TEST_F(CloudService, RecordsSurviveARestart) {
    create("ABCD", "B", "fp");
    // Page 6 and one recording give the restart something to lose.
    post("/api/update-progress", {{"participant_id", "ABCD"}, {"current_page", 6}});
    ASSERT_EQ(post("/api/save-flight-recording", recording("ABCD", "LOWI", json::array({{{"altitude", 1}}}))).first, 200);

    // stop then start reopens the same directory, so everything checked below comes from disk.
    stop();
    start();

    auto [s1, check] = post("/api/check-participation", {{"device_fingerprint", "fp"}});
    EXPECT_EQ(check["exists"], true);
    EXPECT_EQ(check["group"], "B");
    EXPECT_EQ(check["current_page"], 6);
    // The duplicate check still recognises a body stored before the restart.
    auto [s2, dup] = post("/api/save-flight-recording", recording("ABCD", "LOWI", json::array({{{"altitude", 1}}})));
    EXPECT_NE(dup["detail"].get<std::string>().find("already exists"), std::string::npos);
    EXPECT_EQ(store_->recordings().size(), 1u);

    // Written in WAL mode, so an export can read while the service writes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / velkor::cloud::CloudStore::database_file_name).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // A separate connection reads journal_mode, which reports the mode stored in the database
    // file.
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(CloudService, ServesVideosWithRanges) {
    std::filesystem::create_directories(dir_ / "media");
    std::string video;
    // 300000 bytes of a repeating 0 to 250 pattern, so any offset error in a range shows up in the
    // comparison.
    for (int i = 0; i < 300000; ++i) video += static_cast<char>(i % 251);
    std::ofstream(dir_ / "media" / "vid01.mov", std::ios::binary) << video;
    // settings.json holds a known marker, so any reply that leaks it can be detected.
    std::ofstream(dir_ / "settings.json") << "secret";

    // The whole file is served with status 200 and a .mov file must come with the video/quicktime
    // content type.
    auto whole = client().Get("/static/videos/vid01.mov");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, video);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/quicktime");

    // The range end is inclusive: 100000-100099 is 100 bytes, and Content-Range gives the total of
    // 300000.
    auto part = client().Get("/static/videos/vid01.mov", {{"Range", "bytes=100000-100099"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, video.substr(100000, 100));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100000-100099/300000");

    // An open-ended range runs to the last byte, which is 10 bytes here.
    auto tail = client().Get("/static/videos/vid01.mov", {{"Range", "bytes=299990-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, video.substr(299990));

    // Missing files and paths climbing out of media, plain or percent-encoded, must all get 404
    // without the settings content.
    for (const char* path : {"/static/videos/vid02.mov", "/static/videos/vid03.mov",
                             "/static/videos/../settings.json", "/static/videos/%2e%2e/settings.json"}) {
        auto res = client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("secret"), std::string::npos);
    }
}

// A user_version above what the store knows must make the constructor throw a runtime_error
// mentioning "newer". Opening without a throw fails the test.
TEST(CloudStore, RefusesADatabaseFromANewerVersion) {
    auto dir = velkor::cloud::testing::make_temp_dir("velkor-cloud-schema");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / velkor::cloud::CloudStore::database_file_name).c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    try {
        velkor::cloud::CloudStore store(dir);
        ADD_FAILURE() << "opened a database of a newer schema";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
    // Removed after the try block, so the directory goes whether the constructor threw or not.
    std::filesystem::remove_all(dir);
}

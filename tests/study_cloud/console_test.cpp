// The researcher console against a real in-process service: password
// handling, sessions and origins, the data it shows, downloads, withdrawal
// and the zip export.

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "cloud_export.h"
#include "cloud_test_support.h"
#include "researcher_console.h"
#include "researcher_password.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velkor::cloud;
using velkor::cloud::testing::make_temp_dir;
using velkor::cloud::testing::test_key;

namespace {

// The test password contains spaces and a digit, so form_encode must percent-encode it. A test's
// prefix of it must be refused.
const std::string password = "correct horse 7";

// Yields an empty string when the file cannot be opened, so a missing database WAL file passes the
// leak check below.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every byte that is not a letter or digit becomes %XX (a space becomes %20), so the server
// decodes the exact text. hex holds the three characters plus the terminator.
std::string form_encode(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Runs a shell command and returns its standard output.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Each point is 10 ft lower and 0.001 degrees further in latitude and 0.002 in longitude than the
// one before. Time steps are 1 s, except after index gap_after, where the step is 12 s; the
// default of -1 never matches. For example, approach(5000, 30, 9) has 28 one-second steps and one
// 12-second step, so it lasts 40 s.
json approach(double start_alt, int count, double gap_after = -1) {
    json points = json::array();
    double t = 0;
    for (int i = 0; i < count; ++i) {
        points.push_back({{"elapsed_time", t}, {"aircraft", "C172"}, {"altitude", start_alt - 10 * i},
                          {"speed", 90}, {"heading", 80}, {"vs", -500}, {"bank", 0}, {"pitch", 1},
                          {"fuel", 40}, {"rpm", 2300}, {"n1", 0}, {"lat", 47.2 + 0.001 * i},
                          {"lon", 11.3 + 0.002 * i}, {"timestamp", 1765792800.5 + t}});
        t += (i == gap_after) ? 12 : 1;
    }
    return points;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("velkor-console-test");
        store_ = std::make_unique<CloudStore>(dir_);
        // The console is built before the service, because the service's add_routes callback
        // dereferences console_ to register its routes. The 300 ms pause is what the sign-in test
        // measures.
        console_ = std::make_unique<ResearcherConsole>(
            *store_, ConsoleOptions{.password = PasswordVerifier::from_password(password, 1000),
                                    .data_dir = dir_,
                                    .log = [this](const std::string& line) {
                                        std::lock_guard lock(log_mutex_);
                                        log_ += line + "\n";
                                    },
                                    .failed_sign_in_pause = std::chrono::milliseconds(300)});
        // Service log lines are dropped, so log() holds only what the console writes.
        service_ = std::make_unique<CloudService>(
            *store_, CloudServiceOptions{.api_key = test_key,
                                         .media_dir = dir_ / "media",
                                         .log = [](const std::string&) {},
                                         .add_routes = [this](httplib::Server& s) { console_->add_routes(s); }});
        port_ = service_->bind("127.0.0.1", 0);
        thread_ = std::thread([this] { service_->run(); });
        // This is the origin the console sees for requests from client(), and post and sign_in
        // send it unless a test supplies another Origin.
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // The thread is stopped and joined first. The service is then reset before the console whose
    // routes it serves, and the store last, since both refer to it.
    void TearDown() override {
        service_->stop();
        thread_.join();
        service_.reset();
        console_.reset();
        store_.reset();
        fs::remove_all(dir_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // The read timeout is longer than in the shared fixture, leaving time for the zip export
        // to be built.
        c.set_read_timeout(10);
        return c;
    }

    // EXPECT rather than ASSERT, so seed keeps going after a failed call. With no reply it returns
    // an empty json value.
    json api(const std::string& path, const json& body) {
        auto res = client().Post(path.c_str(), {{"X-API-Key", test_key}}, body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << path;
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    // ABCD (group A) consents, gives pilot details, saves a VID recording with a 12-second gap and
    // then a PDF one, and completes. WXYZ (group B) is only created. Later tests count on this:
    // two started, one consented, one completed, two recordings for ABCD.
    void seed() {
        api("/api/create-participant", {{"participant_id", "ABCD"}, {"group", "A"}, {"device_fingerprint", "f1"}});
        api("/api/create-participant", {{"participant_id", "WXYZ"}, {"group", "B"}, {"device_fingerprint", "f2"}});
        api("/api/give-consent", {{"participant_id", "ABCD"}});
        api("/api/update-participant-info",
            {{"participant_id", "ABCD"}, {"pilot_certificate", "PPL"}, {"irl_hours", 120}, {"msfs_years", 3}});
        api("/api/save-flight-recording", recording("ABCD", "LOWI", "VID", approach(5000, 30, 9)));
        api("/api/save-flight-recording", recording("ABCD", "VQPR", "PDF", approach(9000, 20)));
        api("/api/complete-study-submission", {{"participant_id", "ABCD"}, {"email", "pilot@example.org"},
                                               {"consent_voucher", true}, {"consent_alpha_beta", false}});
    }

    static json recording(const std::string& id, const std::string& airport, const std::string& briefing, json points) {
        return {{"participant_id", id}, {"airport", airport}, {"ac_type", "C172"}, {"confidence", 4},
                {"briefing_type", briefing}, {"flight_data", {{"points", std::move(points)}}}};
    }

    // A caller-supplied Origin replaces the same-origin default, so tests can present foreign or
    // https origins.
    httplib::Result sign_in(const std::string& offered, httplib::Headers headers = {}) {
        if (!headers.count("Origin")) headers.emplace("Origin", origin_);
        return client().Post("/researcher/sign-in", headers, "password=" + form_encode(offered),
                             "application/x-www-form-urlencoded");
    }

    // Signs in and returns the "Cookie" header value for later requests.
    std::string session() {
        auto res = sign_in(password);
        EXPECT_TRUE(res && res->status == 303);
        if (!res) return "";
        std::string cookie = res->get_header_value("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    // Unlike post, this adds no Origin, like a browser loading a typed address. The origin test
    // relies on reads being allowed that way.
    httplib::Result get(const std::string& path, const std::string& cookie, httplib::Headers headers = {}) {
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return client().Get(path.c_str(), headers);
    }

    httplib::Result post(const std::string& path, const std::string& cookie, httplib::Headers headers = {}) {
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        // Writes get the fixture's own origin by default, because the console refuses changes
        // without a same-origin Origin.
        if (!headers.count("Origin")) headers.emplace("Origin", origin_);
        return client().Post(path.c_str(), headers, "", "text/plain");
    }

    std::string log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    fs::path dir_;
    std::unique_ptr<CloudStore> store_;
    std::unique_ptr<ResearcherConsole> console_;
    std::unique_ptr<CloudService> service_;
    std::thread thread_;
    int port_ = 0;
    std::string origin_;
    std::mutex log_mutex_;
    std::string log_;
};

}  // namespace

TEST(ResearcherPassword, ComesFromTheEnvironmentElseTheSettingsFileElseIsGenerated) {
    fs::path dir = make_temp_dir("velkor-console-password");
    {
        std::ofstream settings(dir / "settings.json");
        settings << R"({"DO_API_KEY": "the-key"})";
    }
    // The environment value, the second argument, wins over the settings file; the third argument
    // is the API key the password must differ from.
    auto from_env = resolve_researcher_password(dir, "env-secret", "the-key");
    EXPECT_EQ(from_env.origin, PasswordOrigin::environment);
    EXPECT_TRUE(from_env.verifier.matches("env-secret"));

    auto generated = resolve_researcher_password(dir, std::nullopt, "the-key");
    ASSERT_EQ(generated.origin, PasswordOrigin::generated);
    // A generated password is four groups of five characters from the lowercase letters and the
    // digits 2-9, joined by hyphens.
    EXPECT_TRUE(std::regex_match(generated.generated, std::regex("([a-z2-9]{5}-){3}[a-z2-9]{5}")));
    EXPECT_TRUE(generated.verifier.matches(generated.generated));
    std::string text = read_file(dir / "settings.json");
    EXPECT_EQ(text.find(generated.generated), std::string::npos) << "only the hash may be written";
    EXPECT_NE(text.find("the-key"), std::string::npos) << "the API key must stay";
    // Masking with perms::all compares only the permission bits: after the hash is written, the
    // file must be readable and writable by its owner alone.
    EXPECT_EQ(fs::status(dir / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The next start reads the hash back: the printed password still works.
    auto again = resolve_researcher_password(dir, std::nullopt, "the-key");
    EXPECT_EQ(again.origin, PasswordOrigin::settings_file);
    EXPECT_TRUE(again.generated.empty());
    EXPECT_TRUE(again.verifier.matches(generated.generated));
    // A prefix of the generated password is refused, so the check compares the whole text.
    EXPECT_FALSE(again.verifier.matches(generated.generated.substr(0, 10)));

    // A password written into the file by hand wins over the hash.
    {
        // The file is overwritten, so it now holds only the API key and a plaintext password, with
        // no hash.
        std::ofstream settings(dir / "settings.json");
        settings << R"({"DO_API_KEY": "the-key", "VELKOR_RESEARCHER_PASSWORD": "by hand"})";
    }
    EXPECT_TRUE(resolve_researcher_password(dir, std::nullopt, "the-key").verifier.matches("by hand"));
    fs::remove_all(dir);
}

TEST(ResearcherPassword, RefusesUnusableSettings) {
    fs::path dir = make_temp_dir("velkor-console-password");
    struct Case {
        const char* settings;
        std::optional<std::string> env;
        const char* message;
    } cases[] = {
        {nullptr, "", "VELKOR_RESEARCHER_PASSWORD is empty"},
        {nullptr, "the-key", "equals the API key"},
        {R"({"VELKOR_RESEARCHER_PASSWORD": "the-key"})", std::nullopt, "equals the API key"},
        {R"({"VELKOR_RESEARCHER_PASSWORD": 5})", std::nullopt, "must be a text"},
        {R"({"VELKOR_RESEARCHER_PASSWORD_HASH": "pbkdf2-sha256$x$00$11"})", std::nullopt, "is damaged"},
        {"[1,2]", std::nullopt, "not a JSON object"},
    };
    for (const auto& c : cases) {
        // The file is removed before each case so nothing carries over; a null settings entry
        // means the case runs with no file at all.
        fs::remove(dir / "settings.json");
        if (c.settings) std::ofstream(dir / "settings.json") << c.settings;
        try {
            resolve_researcher_password(dir, c.env, "the-key");
            // Reached only if nothing was thrown. Every case without a file sets env, so
            // dereferencing it is valid.
            ADD_FAILURE() << "accepted: " << (c.settings ? c.settings : c.env->c_str());
        } catch (const std::runtime_error& e) {
            // Only a distinctive part of each message is checked, not its full wording.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}

TEST(ZipWriter, WritesArchivesThatUnzipReads) {
    fs::path dir = make_temp_dir("velkor-console-zip");
    std::string big;
    // Builds a large comma-separated digit text that compresses well, for the size check below.
    for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
    std::ofstream(dir / "big.csv", std::ios::binary) << big;
    std::ofstream(dir / "empty.json", std::ios::binary);
    {
        ZipWriter zip(dir / "out.zip");
        zip.add_file("export/big.csv", dir / "big.csv");
        zip.add_file("export/empty.json", dir / "empty.json");
        zip.add_text("export/note.txt", "hello\n");
        // finish() is called inside the block, so the archive is complete on disk before unzip
        // reads it.
        zip.finish();
    }
    std::string zip = (dir / "out.zip").string();
    // unzip -t checks every entry's integrity, and -p prints an entry's bytes, so the archive must
    // be readable by a standard tool. The path is single-quoted for the shell.
    EXPECT_NE(command_output("unzip -t '" + zip + "'").find("No errors detected"), std::string::npos);
    EXPECT_EQ(command_output("unzip -p '" + zip + "' export/big.csv"), big);
    EXPECT_EQ(command_output("unzip -p '" + zip + "' export/note.txt"), "hello\n");
    // The whole archive, which also holds two other entries, must be smaller than the one big
    // file.
    EXPECT_LT(fs::file_size(dir / "out.zip"), big.size()) << "entries are compressed";
    fs::remove_all(dir);
}

TEST_F(ConsoleTest, ShowsNothingWithoutASession) {
    seed();
    for (const char* path : {"/researcher/api/overview", "/researcher/api/participants/ABCD",
                             "/researcher/api/recordings/1.csv", "/researcher/api/recordings/1.gpx",
                             "/researcher/api/recordings/1.json", "/researcher/api/export.zip"}) {
        // A made-up session cookie must be refused like no cookie at all, and no reply may mention
        // a participant id.
        auto res = get(path, "velkor_console=forged");
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_EQ(res->body.find("ABCD"), std::string::npos) << path;
    }
    auto del = post("/researcher/api/participants/ABCD/delete", "");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 401);
    // The refused delete must leave the participant in the store.
    EXPECT_TRUE(store_->find("ABCD"));

    // The pages themselves: the sign-in form instead of the overview, and
    // the participant page sends the browser back to it.
    auto page = get("/researcher/", "");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(">Sign in</button>"), std::string::npos);
    EXPECT_EQ(page->body.find("participants"), std::string::npos);
    auto participant = get("/researcher/participant/ABCD", "");
    ASSERT_TRUE(participant);
    // 303 sends the browser back to the sign-in form instead of serving participant data.
    EXPECT_EQ(participant->status, 303);
}

TEST_F(ConsoleTest, SignsInWithThePasswordOnlyAndPausesAfterAWrongOne) {
    auto start = std::chrono::steady_clock::now();
    auto wrong = sign_in("correct horse");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    // A wrong password must take at least the configured 300 ms pause before the reply.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_NE(wrong->body.find("Wrong password"), std::string::npos);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    // The API key is tried as a password to show it grants no console access.
    auto key = sign_in(test_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 401) << "the API key is not the researcher password";

    auto right = sign_in(password);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 303);
    EXPECT_EQ(right->get_header_value("Location"), "/researcher/");
    std::string cookie = right->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // Over plain http the cookie must not be marked Secure, or the browser would not send it back.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    std::string session = cookie.substr(0, cookie.find(';'));
    auto overview = get("/researcher/api/overview", session);
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->status, 200);

    // Behind a TLS proxy the cookie is for https only.
    auto proxied = sign_in(password, {{"X-Forwarded-Proto", "https"}, {"Origin", "https://127.0.0.1:" + std::to_string(port_)}});
    ASSERT_TRUE(proxied);
    EXPECT_NE(proxied->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);

    // Signing out ends the session.
    auto out = post("/researcher/sign-out", session);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303);
    // The same cookie value is refused after sign-out, so ending the session takes effect on the
    // server side.
    EXPECT_EQ(get("/researcher/api/overview", session)->status, 401);
    EXPECT_NE(log().find("[CONSOLE] Sign-in refused"), std::string::npos);
    // The refused attempt is logged, but the offered password text never is.
    EXPECT_EQ(log().find(password), std::string::npos);
}

TEST_F(ConsoleTest, RefusesRequestsFromAnotherOrigin) {
    seed();
    std::string session = this->session();
    struct Case {
        const char* name;
        // A read is refused for a foreign Origin, a cross-site fetch, or a same-site fetch from
        // another origin. Only same-origin requests and typed addresses (Sec-Fetch-Site none)
        // pass.
        httplib::Headers headers;
    } reads[] = {
        {"other port", {{"Origin", "http://127.0.0.1:1"}}},
        {"other site", {{"Origin", "https://example.org"}, {"Sec-Fetch-Site", "cross-site"}}},
        {"same site, other origin", {{"Sec-Fetch-Site", "same-site"}}},
    };
    for (const auto& c : reads) {
        auto res = get("/researcher/api/overview", session, c.headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 403) << c.name;
        EXPECT_EQ(res->body.find("ABCD"), std::string::npos) << c.name;
    }
    // Own pages and typed addresses are fine.
    EXPECT_EQ(get("/researcher/api/overview", session, {{"Sec-Fetch-Site", "same-origin"}, {"Origin", origin_}})->status, 200);
    // Recording id 1 is the first recording saved in the fresh database, which seed creates.
    EXPECT_EQ(get("/researcher/api/recordings/1.csv", session, {{"Sec-Fetch-Site", "none"}})->status, 200);

    // Changes need a same-origin request, also with a valid session.
    for (const httplib::Headers& headers : {httplib::Headers{{"Origin", "http://127.0.0.1:1"}},
                                            httplib::Headers{{"Origin", "null"}}}) {
        auto res = post("/researcher/api/participants/ABCD/delete", session, headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
    }
    // Built by hand because post() would add the same-origin Origin. A change with no Origin is
    // refused, unlike a read.
    httplib::Headers no_origin{{"Cookie", session}};
    auto res = client().Post("/researcher/api/participants/ABCD/delete", no_origin, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_TRUE(store_->find("ABCD")) << "nothing may be deleted by a foreign request";
    // The right password is still refused from a foreign origin, so no session can be started from
    // another site.
    auto foreign_sign_in = sign_in(password, {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign_sign_in);
    EXPECT_EQ(foreign_sign_in->status, 403);
}

TEST_F(ConsoleTest, OverviewListsParticipantsCountsAndRecordings) {
    seed();
    // The sleep lets the progress time land in a later millisecond than WXYZ's sign-up time, so
    // the comparison of the two time texts below can hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));   // a later millisecond than the sign-up
    api("/api/update-progress", {{"participant_id", "WXYZ"}, {"current_page", 4}});
    // A recording stored without passing through this service (an older
    // database) is summarised when the overview first meets it.
    RecordingRecord older{0, "WXYZ", "LOWI", "C172", 2, "PDF", recording("WXYZ", "LOWI", "PDF", approach(3000, 7)).dump(), "2020-01-01T00:00:00.000Z"};
    ASSERT_EQ(store_->save_recording(older).outcome, SaveOutcome::saved);
    std::string session = this->session();
    auto res = get("/researcher/api/overview", session);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json overview = json::parse(res->body);
    const json& counts = overview["counts"];
    EXPECT_EQ(counts["started"], 2);
    EXPECT_EQ(counts["consented"], 1);
    EXPECT_EQ(counts["completed"], 1);
    EXPECT_EQ(counts["groups"], json({{"A", 1}, {"B", 1}}));
    // The order comes from each participant's first recording: ABCD starts with VID, and WXYZ's
    // only recording, saved above, is PDF.
    EXPECT_EQ(counts["briefing_orders"], json({{"video first", 1}, {"slides first", 1}}));

    ASSERT_EQ(overview["participants"].size(), 2u);
    json abcd, wxyz;
    // Any entry that is not ABCD is taken as WXYZ, which works because exactly two are asserted
    // just above.
    for (const auto& p : overview["participants"]) (p["participant_id"] == "ABCD" ? abcd : wxyz) = p;
    EXPECT_EQ(abcd["is_complete"], true);
    EXPECT_FALSE(abcd["consent_at"].is_null());
    ASSERT_EQ(abcd["recordings"].size(), 2u);
    EXPECT_EQ(abcd["recordings"][0]["airport"], "LOWI");
    EXPECT_EQ(abcd["recordings"][0]["points"], 30);
    EXPECT_DOUBLE_EQ(abcd["recordings"][0]["duration_s"].get<double>(), 40);   // 29 steps, one of 12 s
    EXPECT_EQ(wxyz["current_page"], 4);
    ASSERT_EQ(wxyz["recordings"].size(), 1u);
    EXPECT_EQ(wxyz["recordings"][0]["points"], 7);
    EXPECT_DOUBLE_EQ(wxyz["recordings"][0]["duration_s"].get<double>(), 6);
    EXPECT_GT(wxyz["last_progress_at"].get<std::string>(), wxyz["created_at"].get<std::string>());
    // The overview must carry no-store so participant data is not kept in a browser cache.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
}

TEST_F(ConsoleTest, ParticipantPageDataAndDownloads) {
    seed();
    std::string session = this->session();
    auto res = get("/researcher/api/participants/ABCD", session);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json data = json::parse(res->body);
    EXPECT_EQ(data["participant"]["pilot_certificate"], "PPL");
    EXPECT_EQ(data["participant"]["email"], "pilot@example.org");
    ASSERT_EQ(data["recordings"].size(), 2u);
    const json& lowi = data["recordings"][0];
    EXPECT_EQ(lowi["airport"], "LOWI");
    EXPECT_EQ(lowi["quality"]["points"], 30);
    EXPECT_DOUBLE_EQ(lowi["quality"]["longest_gap_s"].get<double>(), 12);
    EXPECT_EQ(lowi["series"]["altitude"].size(), 30u);
    // Series values are the raw per-point fields: lat[2] = 47.2 + 2 x 0.001 = 47.202.
    EXPECT_NEAR(lowi["series"]["lat"][2].get<double>(), 47.202, 1e-9);
    EXPECT_EQ(data["recordings"][1]["airport"], "VQPR");
    EXPECT_EQ(get("/researcher/api/participants/NOPE", session)->status, 404);

    // The id is read from the reply instead of being assumed, so the downloads address the LOWI
    // recording.
    long long id = lowi["recording_id"];
    std::string base = "/researcher/api/recordings/" + std::to_string(id);
    auto csv = get(base + ".csv", session);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("recording-" + std::to_string(id) + "-ABCD-LOWI.csv"),
              std::string::npos);
    std::istringstream rows(csv->body);
    std::string header, first;
    std::getline(rows, header);
    std::getline(rows, first);
    // Columns follow the point's members in order, and lines end in CRLF, so getline leaves the
    // trailing '\r'. Numbers are written with at least one decimal.
    EXPECT_EQ(header, "elapsed_time,aircraft,altitude,speed,heading,vs,bank,pitch,fuel,rpm,n1,lat,lon,timestamp\r");
    EXPECT_EQ(first.substr(0, 16), "0.0,C172,5000.0,");
    // 31 line ends: one header plus one for each of the 30 points.
    EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 31);

    auto gpx = get(base + ".gpx", session);
    ASSERT_TRUE(gpx);
    EXPECT_EQ(gpx->get_header_value("Content-Type"), "application/gpx+xml");
    // Each track point carries latitude and longitude to 7 decimals, elevation in metres to 1
    // decimal (5000 ft x 0.3048 = 1524.0), and the point's timestamp as UTC text with
    // milliseconds.
    std::regex trkpt(R"re(<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)"><ele>([-0-9.]+)</ele><time>([^<]+)</time></trkpt>)re");
    auto begin = std::sregex_iterator(gpx->body.begin(), gpx->body.end(), trkpt);
    ASSERT_EQ(std::distance(begin, std::sregex_iterator()), 30);
    std::smatch m = *begin;
    EXPECT_EQ(m[1], "47.2000000");
    EXPECT_EQ(m[2], "11.3000000");
    EXPECT_EQ(m[3], "1524.0");   // 5000 ft
    EXPECT_EQ(m[4], "2025-12-15T10:00:00.500Z");

    auto raw = get(base + ".json", session);
    ASSERT_TRUE(raw);
    // The raw download is compared after parsing, so only the content must match the stored body,
    // not its formatting; recordings()[0] is the LOWI recording.
    EXPECT_EQ(json::parse(raw->body), json::parse(store_->recordings()[0].body));
    EXPECT_EQ(get("/researcher/api/recordings/999.csv", session)->status, 404);
}

TEST_F(ConsoleTest, DeletingAParticipantRemovesEverythingAndLogsOnlyWhoAndWhen) {
    seed();
    std::string session = this->session();
    auto res = post("/researcher/api/participants/ABCD/delete", session);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Both of ABCD's recordings are reported; WXYZ had none, so the store is left with no
    // recordings at all.
    EXPECT_EQ(json::parse(res->body)["recordings_deleted"], 2);

    EXPECT_FALSE(store_->find("ABCD"));
    EXPECT_TRUE(store_->find("WXYZ"));
    EXPECT_TRUE(store_->recordings().empty());
    json overview = json::parse(get("/researcher/api/overview", session)->body);
    ASSERT_EQ(overview["participants"].size(), 1u);
    EXPECT_EQ(overview["participants"][0]["participant_id"], "WXYZ");
    EXPECT_EQ(get("/researcher/api/participants/ABCD", session)->status, 404);

    std::string withdrawals = read_file(dir_ / "withdrawals.log");
    // The withdrawal log records only the id, a UTC time and the recording count, and the next
    // loop checks that the participant's answers appear in neither log.
    EXPECT_TRUE(std::regex_search(withdrawals, std::regex(R"(\[WITHDRAWN\] \d{4}-\d\d-\d\dT[0-9:.]+Z participant ABCD deleted with 2 recording)")))
        << withdrawals;
    for (const std::string& text : {withdrawals, log()}) {
        EXPECT_EQ(text.find("pilot@example.org"), std::string::npos);
        EXPECT_EQ(text.find("PPL"), std::string::npos);
    }
    // Nothing of the deleted answers stays readable in the database file.
    for (const char* file : {"velkor-study.sqlite3", "velkor-study.sqlite3-wal"})
        EXPECT_EQ(read_file(dir_ / file).find("pilot@example.org"), std::string::npos) << file;

    auto again = post("/researcher/api/participants/ABCD/delete", session);
    ASSERT_TRUE(again);
    // A second delete of the same id finds nothing and answers 404.
    EXPECT_EQ(again->status, 404);
}

TEST_F(ConsoleTest, ExportZipHoldsTheSameFilesAsTheExportCommand) {
    seed();
    std::string session = this->session();
    auto res = get("/researcher/api/export.zip", session);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
    fs::path zip = dir_ / "download.zip";
    std::ofstream(zip, std::ios::binary) << res->body;

    // The command-line export of the same store is the reference that the downloaded zip must
    // match file for file.
    export_study(*store_, dir_ / "reference");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "reference")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 6u);   // participants, recordings, and CSV + JSON per recording
    for (const auto& name : names)
        EXPECT_EQ(command_output("unzip -p '" + zip.string() + "' 'velkor-export/" + name + "'"),
                  read_file(dir_ / "reference" / name))
            << name;
    // The temporary files go once the download has been sent.
    auto left = [this] { return fs::exists(dir_ / "console-tmp") && !fs::is_empty(dir_ / "console-tmp"); };
    // Polls for up to 2 s (200 x 10 ms), since removal may finish after the client has the
    // response.
    for (int i = 0; i < 200 && left(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(left());
}

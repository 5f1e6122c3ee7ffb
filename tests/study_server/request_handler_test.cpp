/*
 * These tests call VelkorRequestHandler directly, without sockets: do_GET and do_POST take a raw
 * target (and a body) and return an HttpReply. The fixture wires the handler to a FakeStudyApi,
 * whose calls, last_target and last_body show which endpoint was reached and with what. The static
 * folder sits inside a LogCapture folder next to app/temp/log.txt, so one setup can check routing,
 * decoding, error replies, file serving and the log lines together. content_type_for and
 * refuse_foreign_request are also tested on their own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fake_study_api.h"
#include "log_capture.h"
#include "study_server/http/http_error.h"
#include "study_server/http/request_handler.h"
#include "study_server/http/static_files.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::FakeStudyApi;
using testing::LogCapture;

// Member order matters here: log_ comes first so static_dir_ can be built from its folder, and
// handler_ comes last because it takes api_ and static_dir_.
class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // app/static/... and, beside it, app/temp/log.txt that must stay unreachable.
        fs::create_directories(static_dir_ / "briefings");
        fs::create_directories(log_.folder() / "app" / "temp");
        write(static_dir_ / "briefings" / "lowi-01.jpg", "jpeg bytes");
        // The file name contains "%201" as literal text. A 200 for the target
        // /static/slide%201.jpg shows that the handler maps the target to the file without
        // percent-decoding it.
        write(static_dir_ / "slide%201.jpg", "percent");
        write(static_dir_ / "notes.txt", "text");
        write(static_dir_ / "UPPER.JPG", "upper");
        // A 4096 byte file is used to check that the whole body comes back.
        write(static_dir_ / "clip.mov", std::string(4096, 'v'));
        write(log_.folder() / "app" / "temp" / "log.txt", "participant data");
        // Windows lets only privileged users make links; there the case checks a missing file.
        std::error_code no_links;
        // The error_code overload lets the link fail quietly. The target /static/escape.jpg must
        // give a 404 either way.
        fs::create_symlink(log_.folder() / "app" / "temp" / "log.txt", static_dir_ / "escape.jpg", no_links);
    }
    static void write(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string header(const HttpReply& reply, const std::string& name) {
        for (const auto& [key, value] : reply.headers)
            if (key == name) return value;
        return "<none>";
    }

    LogCapture log_{"routes"};
    fs::path static_dir_ = log_.folder() / "app" / "static";
    FakeStudyApi api_;
    VelkorRequestHandler handler_{api_, static_dir_};
};

// GET routes match the whole raw target. A query string gives a 404 on every route here except
// get-briefing-timer, which receives the target unchanged, as last_target shows.
TEST_F(RequestHandlerTest, GetDispatchComparesTheRawTarget) {
    struct Case {
        const char* target;
        int status;
        const char* endpoint;  // nullptr: no endpoint is reached
    };
    const Case cases[] = {
        {"/", 200, "serve_participant_ui"},
        {"/?x=1", 404, nullptr},
        {"/api/sim-status", 200, "sim_status"},
        {"/api/sim-status?x=1", 404, nullptr},
        {"/api/session-data", 200, "session_data"},
        {"/api/session-data?x=1", 404, nullptr},
        {"/api/get-briefing-timer?approach=2", 200, "get_briefing_timer"},
        {"/api/start-briefing", 404, nullptr},
        {"/api/", 404, nullptr},
        // Nothing outside "/", "/api/" and "/static/" is served, least of all the log.
        {"/temp/log.txt", 404, nullptr},
        {"/log.txt", 404, nullptr},
        {"/index.html", 404, nullptr},
        {"/static", 404, nullptr},
    };
    for (const auto& c : cases) {
        // The calls are cleared before each case, so only the current request's endpoint is
        // compared.
        api_.calls.clear();
        const HttpReply reply = handler_.do_GET(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.endpoint) {
            EXPECT_EQ(api_.calls, std::vector<std::string>{c.endpoint}) << c.target;
        } else {
            EXPECT_TRUE(api_.calls.empty()) << c.target;
            EXPECT_NE(reply.body.find("404 Not Found"), std::string::npos) << c.target;
        }
    }
    EXPECT_EQ(api_.last_target, "/api/get-briefing-timer?approach=2");
}

TEST_F(RequestHandlerTest, RootPageAndJsonReplies) {
    api_.root_page = {200, "<html>doc</html>"};
    HttpReply root = handler_.do_GET("/");
    EXPECT_EQ(root.content_type, "text/html");
    EXPECT_EQ(root.body, "<html>doc</html>");

    // ordered_json keeps members in insertion order. The body is compact, and non-ASCII text is
    // written as UTF-8, not escaped.
    const HttpReply json = VelkorRequestHandler::send_json_response(ordered_json{{"z", 1}, {"a", "ü"}});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, R"({"z":1,"a":"ü"})") << "members keep their order, text stays UTF-8";
}

// Each POST path must reach exactly its own endpoint, and the reply body must be the fake's
// {"endpoint": name}. The second loop then shows that a query string, a trailing slash, a GET-only
// route, an unknown name, a missing /api prefix and the root all give a 404 with no endpoint
// reached.
TEST_F(RequestHandlerTest, PostTableReachesEachEndpointExactly) {
    const std::pair<const char*, const char*> table[] = {
        {"/api/start-briefing", "start_briefing"},
        {"/api/start-recording", "start_recording"},
        {"/api/stop-recording", "stop_recording"},
        {"/api/submit-email", "submit_email"},
        {"/api/admin-login", "admin_login"},
        {"/api/toggle-test-mode", "toggle_test_mode"},
        {"/api/give-consent", "give_consent"},
        {"/api/update-page", "update_page"},
        {"/api/set-group-override", "set_group_override"},
        {"/api/set-aircraft-type", "set_aircraft_type"},
        {"/api/submit-participant-info", "submit_participant_info"},
        {"/api/start-briefing-timer", "start_briefing_timer"},
        {"/api/record-data-point", "record_data_point"},
        {"/api/save-confidence", "save_confidence"},
        {"/api/submit-completion", "submit_completion"},
    };
    for (const auto& [path, endpoint] : table) {
        api_.calls.clear();
        const HttpReply reply = handler_.do_POST(path, R"({"page": 3})");
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(api_.calls, std::vector<std::string>{endpoint}) << path;
        EXPECT_EQ(reply.body, std::string(R"({"endpoint":")") + endpoint + "\"}");
    }
    for (const char* path : {"/api/update-page?x=1", "/api/update-page/", "/api/sim-status", "/api/nothing",
                             "/update-page", "/"}) {
        api_.calls.clear();
        EXPECT_EQ(handler_.do_POST(path, "{}").status, 404) << path;
        EXPECT_TRUE(api_.calls.empty()) << path;
    }
}

TEST_F(RequestHandlerTest, BodyDecoding) {
    // An empty body is decoded as an empty object, not refused.
    EXPECT_EQ(handler_.do_POST("/api/update-page", "").status, 200);
    EXPECT_EQ(api_.last_body, nlohmann::json::object()) << "the empty body stands for {}";

    EXPECT_EQ(handler_.do_POST("/api/record-data-point", R"({"altitude": 1234.5, "aircraft": "Kodiak"})").status,
              200);
    EXPECT_EQ(api_.last_body["aircraft"], "Kodiak");

    // Nesting up to the limit is still read.
    std::string nested = "1";
    // 63 arrays inside the outer object make 64 levels, the deepest that is still read.
    // deep_object below has 65 levels and is refused.
    for (int i = 0; i < 63; ++i) nested = "[" + nested + "]";
    EXPECT_EQ(handler_.do_POST("/api/update-page", "{\"deep\":" + nested + "}").status, 200);

    // Endpoints that ignore the body never decode it.
    EXPECT_EQ(handler_.do_POST("/api/start-recording", "not json at all").status, 200);

    // Deep nesting used to end the process; a number beyond a double was a 500.
    std::string deep_object;
    for (int i = 0; i < 65; ++i) deep_object += "{\"a\":";
    deep_object += "1" + std::string(65, '}');
    // Refused with a 400: text that is not JSON, a top-level array or string, a cut-off object,
    // raw bytes, 300000-deep nesting at the top and inside a member, too deep an object, and
    // numbers beyond the range of a double.
    const std::string bad_bodies[] = {"not json", "[1, 2]", "\"text\"", "{\"a\": 1", "\xff\xfe",
                                      std::string(300000, '[') + std::string(300000, ']'),
                                      "{\"page\":" + std::string(300000, '[') + std::string(300000, ']') + "}",
                                      deep_object, R"({"page": 1e309})", R"({"page": -1e400})"};
    for (const std::string& bad : bad_bodies) {
        api_.calls.clear();
        const HttpReply reply = handler_.do_POST("/api/update-page", bad);
        EXPECT_EQ(reply.status, 400) << bad.substr(0, 80);
        EXPECT_EQ(reply.content_type, "application/json");
        // The error reply must itself be JSON, with status "error" and a non-empty error text.
        const auto json = nlohmann::json::parse(reply.body);
        EXPECT_EQ(json["status"], "error");
        EXPECT_FALSE(json["error"].get<std::string>().empty());
        EXPECT_TRUE(api_.calls.empty()) << "a bad body never reaches the endpoint";
    }
}

// Each kind of failure maps to its own reply. BadRequest gives a 400 carrying its message,
// NoSession a 409, and AdminRequired a plain 403 page. Any other exception, even one that is not a
// std::exception, gives a 500, and only those 500 cases are logged as errors.
TEST_F(RequestHandlerTest, EndpointErrorsBecomeReplies) {
    struct Case {
        std::function<void()> fail;
        int status;
        bool json;
        bool logged;
    };
    const Case cases[] = {
        {[] { throw BadRequest("page must be a whole number"); }, 400, true, false},
        {[] { throw NoSession(); }, 409, true, false},
        {[] { throw AdminRequired(); }, 403, false, false},
        {[] { throw std::runtime_error("disk on fire"); }, 500, true, true},
        {[] { throw 42; }, 500, true, true},
    };
    for (const auto& c : cases) {
        // The log is truncated before each case, so the logged check sees only the current
        // request.
        std::ofstream(log_.file(), std::ios::trunc).close();
        api_.fail_with = c.fail;
        const HttpReply reply = handler_.do_POST("/api/toggle-test-mode", "{}");
        EXPECT_EQ(reply.status, c.status);
        if (c.json) {
            const auto body = nlohmann::json::parse(reply.body);
            EXPECT_EQ(body["status"], "error");
            EXPECT_TRUE(body["error"].is_string());
        } else {
            EXPECT_NE(reply.body.find("403 Forbidden"), std::string::npos);
        }
        EXPECT_EQ(log_.contains("[ERROR] POST /api/toggle-test-mode failed"), c.logged) << log_.text();
        // The handler carries on normally afterwards.
        EXPECT_EQ(handler_.do_GET("/api/session-data").status, 200);
    }
    api_.fail_with = [] { throw BadRequest("page must be a whole number"); };
    // The BadRequest message becomes the reply's "error" text unchanged.
    EXPECT_EQ(nlohmann::json::parse(handler_.do_POST("/api/update-page", "{}").body)["error"],
              "page must be a whole number");
}

// Files are served only from the static folder, with a content type taken from the lower-cased
// extension and an Accept-Ranges header. A query string, a traversal, an absolute path, a drive, a
// link, a missing file or a folder each give a 404 that echoes the raw target but never a local
// folder or the log's contents.
TEST_F(RequestHandlerTest, StaticFiles) {
    struct Case {
        const char* target;
        int status;
        const char* content_type;
        const char* log_part;
    };
    const Case cases[] = {
        {"/static/briefings/lowi-01.jpg", 200, "image/jpeg", "[STATIC] Served: lowi-01.jpg (image/jpeg)"},
        {"/static/slide%201.jpg", 200, "image/jpeg", "[STATIC] Served: slide%201.jpg (image/jpeg)"},
        {"/static/notes.txt", 200, "application/octet-stream", "[STATIC] Served: notes.txt"},
        {"/static/UPPER.JPG", 200, "image/jpeg", "[STATIC] Served: UPPER.JPG (image/jpeg)"},
        {"/static/clip.mov", 200, "video/quicktime", "[STATIC] Served: clip.mov (video/quicktime)"},
        {"/static/briefings/lowi-01.jpg?v=2", 404, nullptr, "[STATIC] File not found: "},
        {"/static/../temp/log.txt", 404, nullptr, "[STATIC] File not found: "},
        {"/static/briefings/../../temp/log.txt", 404, nullptr, "[STATIC] File not found: "},
        // The log names the joined path: "/etc/passwd" here, "C:/etc/passwd" on Windows.
        {"/static//etc/passwd", 404, nullptr, "/etc/passwd\n"},
        {"/static/C:/x", 404, nullptr, "[STATIC] File not found: "},
        {"/static/escape.jpg", 404, nullptr, "[STATIC] File not found: "},
        {"/static/missing.png", 404, nullptr, "[STATIC] File not found: "},
        {"/static/briefings/", 404, nullptr, "[STATIC] File not found: "},
        {"/static/", 404, nullptr, "[STATIC] File not found: "},
    };
    for (const auto& c : cases) {
        std::ofstream(log_.file(), std::ios::trunc).close();
        const HttpReply reply = handler_.do_GET(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        // Served files are logged by file name. Refusals are logged as "File not found: " followed
        // by the joined path.
        EXPECT_TRUE(log_.contains(c.log_part)) << c.target << "\n" << log_.text();
        EXPECT_EQ(reply.body.find("participant data"), std::string::npos) << c.target;
        // No reply names a folder of this computer.
        EXPECT_EQ(reply.body.find(log_.folder().string()), std::string::npos) << c.target << "\n" << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(reply.content_type, c.content_type) << c.target;
            EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes") << c.target;
        }
        if (c.status == 404) {
            EXPECT_NE(reply.body.find(std::string("File not found: ") + c.target), std::string::npos);
        }
    }
    // The large file comes back whole, byte for byte.
    EXPECT_EQ(handler_.do_GET("/static/clip.mov").body, std::string(4096, 'v'));
}

// The extension is matched after lower-casing. An extension not in the table, such as .svg, and a
// name with no extension both give application/octet-stream.
TEST(ContentTypes, ByLowerCaseExtension) {
    const std::pair<const char*, const char*> table[] = {
        {"a.mp4", "video/mp4"},   {"a.MOV", "video/quicktime"}, {"a.webm", "video/webm"},
        {"a.jpeg", "image/jpeg"}, {"a.Png", "image/png"},       {"a.gif", "image/gif"},
        {"a.css", "text/css"},    {"a.svg", "application/octet-stream"}, {"noext", "application/octet-stream"},
    };
    for (const auto& [file, type] : table) EXPECT_EQ(content_type_for(file), type) << file;
}

TEST(ForeignRequests, OnlyTheApplicationsOwnOriginAndHost) {
    struct Case {
        const char* method;
        const char* host;
        const char* origin;  // nullptr: no Origin header
        bool refused;
    };
    const Case cases[] = {
        {"GET", "localhost:7379", nullptr, false},
        {"GET", "127.0.0.1:7379", nullptr, false},
        {"GET", "LOCALHOST:7379", nullptr, false},
        {"POST", "localhost:7379", "http://localhost:7379", false},
        {"POST", "localhost:7379", "http://127.0.0.1:7379", false},
        {"POST", "localhost:7379", nullptr, false},
        {"POST", "localhost:7379", "https://evil.example", true},
        {"POST", "localhost:7379", "http://localhost:7380", true},
        {"POST", "localhost:7379", "null", true},
        {"GET", "evil.example:7379", nullptr, true},  // DNS rebinding
        {"GET", "localhost", nullptr, true},
        {"GET", "localhost:80", nullptr, true},
        {"GET", "", nullptr, true},
        {"POST", "attacker.test:7379", "http://attacker.test:7379", true},
    };
    for (const auto& c : cases) {
        // Whether an Origin header is present is passed separately from its text, so a missing
        // header is not confused with an empty one. A non-empty return value is the reason for
        // refusing.
        const std::string why = refuse_foreign_request(c.method, c.host, c.origin != nullptr, c.origin ? c.origin : "", 7379);
        EXPECT_EQ(!why.empty(), c.refused) << c.method << " " << c.host << " " << (c.origin ? c.origin : "-");
    }
}

}  // namespace
}  // namespace velkor

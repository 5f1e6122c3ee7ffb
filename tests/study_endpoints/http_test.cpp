// The endpoints behind the real local HTTP server: error replies reach the
// page as JSON with their status, and the next request is served as usual.
#include "endpoints_fixture.h"
#include "study_server/http/http_server.h"

namespace velkor {
namespace {

// Builds its own endpoints with the real study document, serving them on a free port in front of
// the fixture's paths, settings and fake cloud.
class OverHttp : public test::EndpointsFixture {
protected:
    void SetUp() override {
        options_ = options();
        // The real document is needed because the test looks for the participant's identifier in
        // the served page.
        options_.build_document = nullptr;  // the real study document
        api_ = std::make_unique<StudyEndpoints>(paths_, settings_, options_);
        server_ = std::make_unique<StudyHttpServer>(*api_, paths_.static_dir);
        // Port 0 asks for a free port; an empty string means the bind succeeded.
        ASSERT_EQ(server_->bind(0), "");
        server_->start();
    }
    // Stops the server at tear-down, while api_, which it serves from, still exists.
    void TearDown() override { server_.reset(); }

    // Each request uses a fresh client on the server's current port.
    httplib::Result post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", server_->port());
        return client.Post(path, body, "application/json");
    }
    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", server_->port());
        return client.Get(path);
    }

    EndpointOptions options_;
    std::unique_ptr<StudyHttpServer> server_;
};

// Errors come back as JSON with a fitting status: 409 before a session exists, 400 for bad input,
// 403 without admin login. The next request is then served as usual.
TEST_F(OverHttp, ErrorsAnswerWithStatusAndJsonAndTheNextRequestIsServed) {
    auto res = post("/api/update-page", R"({"page":2})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(nlohmann::json::parse(res->body)["status"], "error");
    EXPECT_EQ(get("/api/session-data")->body, "{}");

    res = get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The first GET "/" created the session, so its identifier can now be read.
    const std::string id = api_->session()->participant_id;
    EXPECT_NE(res->body.find("Participant " + id), std::string::npos);

    res = post("/api/submit-participant-info", R"({"irl_hours":"many"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(nlohmann::json::parse(res->body)["error"].get<std::string>().find("irl_hours"), std::string::npos);
    // The refused value leaves irl_hours unset.
    EXPECT_FALSE(api_->session()->irl_hours);

    EXPECT_EQ(get("/api/get-briefing-timer?approach=abc")->status, 400);
    EXPECT_EQ(post("/api/toggle-test-mode", R"({"is_test":true})")->status, 403);
    EXPECT_FALSE(api_->session()->is_test);

    res = post("/api/update-page", R"({"page":2})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"status":"page_updated","page":2})");
    // No timer was started for approach 2, so it reads as inactive with the full 600 s.
    EXPECT_EQ(get("/api/get-briefing-timer?approach=2")->body, R"({"active":false,"remaining_seconds":600})");
}

}  // namespace
}  // namespace velkor

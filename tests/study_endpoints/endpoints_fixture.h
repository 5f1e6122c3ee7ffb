/*
 * Builds StudyEndpoints on a temporary application folder whose settings point to a FakeCloud. Its
 * options inject short cloud timeouts, a 50 ms outbox pause, a ManualClock the test advances, a
 * fixed fingerprint, and a document builder that records its arguments into document_. Tests
 * arrange settings_ and cloud answers before calling start or start_with_session, since all of
 * these are handed over at construction. end_run destroys the endpoints without a stop, and start
 * can then run again on the same folder.
 */
#pragma once
// The study endpoints in a temporary application folder, talking to a fake
// cloud, with a clock the test moves and the document values captured.

#include <gtest/gtest.h>

#include <memory>

#include "fake_cloud.h"
#include "study_server/http/http_error.h"
#include "study_server/study/study_endpoints.h"
#include "test_support.h"

namespace velkor::test {

inline const std::string kTestKey(64, 'c');
inline const std::string kFingerprint = "0123456789abcdef";

// Holds the arguments of the last build_document call, in the same order.
struct DocumentValues {
    std::string participant_id, group;
    int current_page = 0;
    bool is_test = false;
    std::string briefing_type_1, briefing_type_2, lowi_images, paro_images, lowi_video, paro_video;
};

class EndpointsFixture : public ::testing::Test {
protected:
    EndpointsFixture() {
        paths_ = AppPaths::for_app_dir(folder_.path());
        // The log file lives in the temp folder, so that folder must exist before the endpoints
        // write to it.
        std::filesystem::create_directories(paths_.temp_dir);
        settings_.do_api_url = cloud_.url();
        settings_.do_api_key = kTestKey;
        settings_.admin_password = "pw-123456";
        settings_.contact_email = "study@example.org";
        settings_.briefings = nlohmann::json::parse(
            R"({"LOWI":{"video":"https://v/lowi.mp4","pdf":"https://p/lowi.pdf"},
                "VNPB":{"video":"https://v/vnpb.mp4","pdf":"https://p/vnpb.pdf"}})");
    }

    EndpointOptions options() {
        EndpointOptions options;
        options.cloud_timeouts = {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
        options.outbox_timing = {pause_, pause_};
        options.clock = clock_;
        options.fingerprint = [] { return kFingerprint; };
        options.build_document = [this](const std::string& id, const std::string& group, int page, bool is_test,
                                        const std::string& t1, const std::string& t2, const std::string& lowi,
                                        const std::string& paro, const std::string& lv, const std::string& pv) {
            // The arguments are recorded and a fixed page is returned, so tests check the values
            // rather than the rendered HTML.
            document_ = {id, group, page, is_test, t1, t2, lowi, paro, lv, pv};
            return std::string("<html>document</html>");
        };
        return options;
    }

    StudyEndpoints& start() {
        api_ = std::make_unique<StudyEndpoints>(paths_, settings_, options());
        return *api_;
    }
    // Ends the application without a stop, as a crash or a closed window would.
    void end_run() { api_.reset(); }

    // A session for a new participant (cloud answers as set up by default).
    StudyEndpoints& start_with_session(const std::string& group = "A") {
        // Answers as an existing, unfinished participant ABCD on page 3 with the given group.
        cloud_.answer("/api/check-participation", 200,
                      R"({"exists":true,"is_complete":false,"participant_id":"ABCD","group":")" + group +
                          R"(","current_page":3})");
        start().serve_participant_ui();
        // Forgetting calls here keeps the requests made while serving the UI out of each test's
        // counts.
        cloud_.forget_calls();
        return *api_;
    }

    // Dereferences the session, so it must only be used after a start that created one.
    const VelkorSession& session() { return *api_->session(); }

    TempFolder folder_;
    LogFile log_{folder_.path() / "temp" / "log.txt"};
    FakeCloud cloud_;
    AppPaths paths_;
    Settings settings_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::chrono::milliseconds pause_{50};
    DocumentValues document_;
    // Declared last, so it is destroyed before the clock, cloud and folder it uses.
    std::unique_ptr<StudyEndpoints> api_;
};

}  // namespace velkor::test

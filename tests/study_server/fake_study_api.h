/*
 * A StudyApi test double: each endpoint passes into one private helper that appends the endpoint
 * name to calls, keeps the body and returns a one-key object. After a request, tests read calls,
 * last_body and last_target to see what the server passed through. Setting fail_with makes exactly
 * one following call run it, which lets a test make one call throw.
 */
#pragma once
// A StudyApi that records which endpoint was reached (and with which body)
// and answers {"endpoint": <name>}; `fail_with` makes the next call throw.

#include <functional>
#include <string>
#include <vector>

#include "study_server/http/study_api.h"

namespace velkor::testing {

class FakeStudyApi : public StudyApi {
public:
    // Endpoint names in the order they were reached; a failing call is listed too, since recording
    // happens before fail_with runs.
    std::vector<std::string> calls;
    // Null after an endpoint that takes no body.
    nlohmann::json last_body;
    std::string last_target;
    std::function<void()> fail_with;  // run (and cleared) at the next call
    // Returned unchanged by serve_participant_ui; a test may replace it before requesting the root
    // page.
    HtmlPage root_page{200, "<html>study</html>"};

    HtmlPage serve_participant_ui() override {
        reached("serve_participant_ui");
        return root_page;
    }
    ordered_json sim_status() override { return reached("sim_status"); }
    ordered_json session_data() override { return reached("session_data"); }
    ordered_json get_briefing_timer(const std::string& target) override {
        last_target = target;
        return reached("get_briefing_timer");
    }
    ordered_json start_briefing() override { return reached("start_briefing"); }
    ordered_json start_recording() override { return reached("start_recording"); }
    ordered_json stop_recording() override { return reached("stop_recording"); }
    ordered_json give_consent() override { return reached("give_consent"); }
    ordered_json submit_email(const nlohmann::json& b) override { return reached("submit_email", b); }
    ordered_json admin_login(const nlohmann::json& b) override { return reached("admin_login", b); }
    ordered_json toggle_test_mode(const nlohmann::json& b) override { return reached("toggle_test_mode", b); }
    ordered_json update_page(const nlohmann::json& b) override { return reached("update_page", b); }
    ordered_json set_group_override(const nlohmann::json& b) override { return reached("set_group_override", b); }
    ordered_json set_aircraft_type(const nlohmann::json& b) override { return reached("set_aircraft_type", b); }
    ordered_json submit_participant_info(const nlohmann::json& b) override {
        return reached("submit_participant_info", b);
    }
    ordered_json start_briefing_timer(const nlohmann::json& b) override { return reached("start_briefing_timer", b); }
    ordered_json record_data_point(const nlohmann::json& b) override { return reached("record_data_point", b); }
    ordered_json save_confidence(const nlohmann::json& b) override { return reached("save_confidence", b); }
    ordered_json submit_completion(const nlohmann::json& b) override { return reached("submit_completion", b); }

private:
    // Bodyless endpoints use the null default, so last_body becomes null rather than keeping the
    // previous body.
    ordered_json reached(const std::string& name, const nlohmann::json& body = nullptr) {
        calls.push_back(name);
        last_body = body;
        if (fail_with) {
            // The callback is moved out and cleared before it runs, so a throwing callback fails
            // only this call and the next one succeeds.
            auto fail = std::move(fail_with);
            fail_with = nullptr;
            fail();
        }
        return ordered_json{{"endpoint", name}};
    }
};

}  // namespace velkor::testing

#pragma once
// The study endpoints as the HTTP routes see them. The route tables (which
// path reaches which endpoint, body reading, error replies) live in the
// server; the endpoints themselves implement this interface. Every call runs
// on the one server thread, one request at a time.
//
// POST endpoints that read the body get it parsed: an empty body is {}, and a
// body that is not a JSON object never reaches them (400). Endpoints throw
// BadRequest / NoSession / AdminRequired (http_error.h) for unusable fields and a missing
// session; any JSON reply they return is sent with status 200.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace velkor {

using ordered_json = nlohmann::ordered_json;

struct HtmlPage {
    int status = 200;
    std::string html;
};

class StudyApi {
public:
    virtual ~StudyApi() = default;

    // GET "/"
    virtual HtmlPage serve_participant_ui() = 0;

    // GET table
    virtual ordered_json sim_status() = 0;
    virtual ordered_json session_data() = 0;
    // `target` is the raw request target, query string included.
    virtual ordered_json get_briefing_timer(const std::string& target) = 0;

    // POST table, in table order
    virtual ordered_json start_briefing() = 0;
    virtual ordered_json start_recording() = 0;
    virtual ordered_json stop_recording() = 0;
    virtual ordered_json submit_email(const nlohmann::json& body) = 0;
    // Returns the reply; the admin flag lives in the endpoints object.
    virtual ordered_json admin_login(const nlohmann::json& body) = 0;
    virtual ordered_json toggle_test_mode(const nlohmann::json& body) = 0;
    virtual ordered_json give_consent() = 0;
    virtual ordered_json update_page(const nlohmann::json& body) = 0;
    virtual ordered_json set_group_override(const nlohmann::json& body) = 0;
    virtual ordered_json set_aircraft_type(const nlohmann::json& body) = 0;
    virtual ordered_json submit_participant_info(const nlohmann::json& body) = 0;
    virtual ordered_json start_briefing_timer(const nlohmann::json& body) = 0;
    virtual ordered_json record_data_point(const nlohmann::json& body) = 0;
    virtual ordered_json save_confidence(const nlohmann::json& body) = 0;
    virtual ordered_json submit_completion(const nlohmann::json& body) = 0;
};

struct AppPaths;
struct Settings;

// Builds the study endpoints with their session, cloud client and outbox, and
// starts the outbox's background sender.
std::unique_ptr<StudyApi> make_study_endpoints(const AppPaths& paths, const Settings& settings);

}  // namespace velkor

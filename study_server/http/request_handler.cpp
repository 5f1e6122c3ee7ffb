/*
 * Turns a raw request target and body into one complete HttpReply. do_GET and do_POST run their
 * routing inside guarded, which maps BadRequest to 400, NoSession to 409, AdminRequired to the
 * plain 403 page and any other exception to a logged 500. GET serves the participant page, three
 * read-only API routes or static files. POST matches the target exactly against a table of
 * StudyApi members and decodes the body only for endpoints that take one. refuse_foreign_request
 * is a separate Host/Origin check that the server runs before these handlers.
 */
#include "study_server/http/request_handler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "common/bounded_json.h"
#include "study_server/app/app_log.h"
#include "study_server/http/http_error.h"
#include "study_server/pages/markup_text.h"
#include "study_server/http/static_files.h"

namespace velkor {
namespace {

// A status not listed gets the generic word, so 405 becomes "405 Error".
const char* reason_phrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        default: return "Error";
    }
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

using BodyEndpoint = ordered_json (StudyApi::*)(const nlohmann::json&);
using PlainEndpoint = ordered_json (StudyApi::*)();

// Each entry sets exactly one of the two pointers. handle_api_post calls with_body whenever plain
// is null.
struct PostRoute {
    std::string_view path;
    PlainEndpoint plain = nullptr;  // endpoints that ignore the body
    BodyEndpoint with_body = nullptr;
};

// Exact matches, tested in this order.
const std::array<PostRoute, 15> kPostRoutes{{
    {"/api/start-briefing", &StudyApi::start_briefing, nullptr},
    {"/api/start-recording", &StudyApi::start_recording, nullptr},
    {"/api/stop-recording", &StudyApi::stop_recording, nullptr},
    {"/api/submit-email", nullptr, &StudyApi::submit_email},
    {"/api/admin-login", nullptr, &StudyApi::admin_login},
    {"/api/toggle-test-mode", nullptr, &StudyApi::toggle_test_mode},
    {"/api/give-consent", &StudyApi::give_consent, nullptr},
    {"/api/update-page", nullptr, &StudyApi::update_page},
    {"/api/set-group-override", nullptr, &StudyApi::set_group_override},
    {"/api/set-aircraft-type", nullptr, &StudyApi::set_aircraft_type},
    {"/api/submit-participant-info", nullptr, &StudyApi::submit_participant_info},
    {"/api/start-briefing-timer", nullptr, &StudyApi::start_briefing_timer},
    {"/api/record-data-point", nullptr, &StudyApi::record_data_point},
    {"/api/save-confidence", nullptr, &StudyApi::save_confidence},
    {"/api/submit-completion", nullptr, &StudyApi::submit_completion},
}};

// The empty body stands for {}; anything else must be a JSON object.
nlohmann::json decode_body(const std::string& body) {
    if (body.empty()) return nlohmann::json::object();
    std::string error;
    // A parse failure shows up as a discarded value with the reason in error, and that reason goes
    // into the 400 message.
    nlohmann::json value = parse_outside_json(body, &error);
    if (value.is_discarded()) throw BadRequest("request body is not valid JSON: " + error);
    // Arrays, numbers and strings are valid JSON but are refused, so a body endpoint always
    // receives an object.
    if (!value.is_object()) throw BadRequest("request body must be a JSON object");
    return value;
}

// Each byte passes through unsigned char, so a non-ASCII byte never reaches std::tolower as a
// negative value.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The title reads like "404 Not Found". A detail is HTML-escaped before it is inserted, and
// without one the page holds only the heading.
HttpReply standard_error_reply(int status, const std::string& detail) {
    const std::string title = std::to_string(status) + " " + reason_phrase(status);
    HttpReply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
    if (!detail.empty()) reply.body += "<p>" + html_escape(detail) + "</p>";
    reply.body += "</body></html>\n";
    return reply;
}

// send_json_response supplies the body and content type, and its default status of 200 is then
// overwritten.
HttpReply json_error_reply(int status, const std::string& what) {
    HttpReply reply = VelkorRequestHandler::send_json_response(ordered_json{{"status", "error"}, {"error", what}});
    reply.status = status;
    return reply;
}

VelkorRequestHandler::VelkorRequestHandler(StudyApi& api, std::filesystem::path static_dir)
    : api_(api), static_dir_(std::move(static_dir)) {}

HttpReply VelkorRequestHandler::send_json_response(const ordered_json& value) {
    HttpReply reply;
    reply.content_type = "application/json";
    // Invalid UTF-8 in a value must not turn a finished operation into an error.
    reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply;
}

// Every exception leaving dispatch becomes a reply. Only unexpected ones are logged, with the
// method and target that failed.
template <class Dispatch>
HttpReply VelkorRequestHandler::guarded(const char* method, const std::string& target, Dispatch&& dispatch) {
    try {
        return dispatch();
    } catch (const BadRequest& error) {
        return json_error_reply(400, error.what());
    } catch (const NoSession& error) {
        return json_error_reply(409, error.what());
    } catch (const AdminRequired&) {
        // An admin refusal gets the HTML 403 page with no detail, not a JSON body.
        return standard_error_reply(403);
    } catch (const std::exception& error) {
        log_message(std::string("[ERROR] ") + method + " " + target + " failed: " + error.what());
        return json_error_reply(500, std::string("internal error: ") + error.what());
    } catch (...) {
        log_message(std::string("[ERROR] ") + method + " " + target + " failed with an unknown error");
        return json_error_reply(500, "internal error");
    }
}

HttpReply VelkorRequestHandler::do_GET(const std::string& target) {
    return guarded("GET", target, [&]() -> HttpReply {
        // Only the exact target "/" matches. "/?x" starts with neither prefix below, so it gets
        // 404.
        if (target == "/") {
            // The status comes from the page, so serve_participant_ui decides whether it is 200.
            HtmlPage page = api_.serve_participant_ui();
            HttpReply reply;
            reply.status = page.status;
            reply.content_type = "text/html";
            reply.body = std::move(page.html);
            return reply;
        }
        if (starts_with(target, "/api/")) return handle_api_request(target);
        if (starts_with(target, "/static/")) return serve_static_file(static_dir_, target);
        // Nothing else is served: the working folder holds the participant log.
        return standard_error_reply(404);
    });
}

HttpReply VelkorRequestHandler::do_POST(const std::string& target, const std::string& body) {
    return guarded("POST", target, [&]() -> HttpReply {
        if (starts_with(target, "/api/")) return handle_api_post(target, body);
        return standard_error_reply(404);
    });
}

HttpReply VelkorRequestHandler::handle_api_request(const std::string& target) {
    // These two are exact matches, so adding a query string to them gives 404.
    if (target == "/api/sim-status") return send_json_response(api_.sim_status());
    if (target == "/api/session-data") return send_json_response(api_.session_data());
    // A prefix, so that the query string with the approach number passes.
    if (starts_with(target, "/api/get-briefing-timer")) return send_json_response(api_.get_briefing_timer(target));
    return standard_error_reply(404);
}

HttpReply VelkorRequestHandler::handle_api_post(const std::string& target, const std::string& body) {
    // The table is scanned in order. The body is decoded only after a route matches, so an unknown
    // path with invalid JSON still gets 404, and a plain endpoint never looks at its body.
    for (const PostRoute& route : kPostRoutes) {
        if (target != route.path) continue;
        if (route.plain) return send_json_response(std::invoke(route.plain, api_));
        return send_json_response(std::invoke(route.with_body, api_, decode_body(body)));
    }
    return standard_error_reply(404);
}

std::string refuse_foreign_request(const std::string& method, const std::string& host, bool has_origin,
                                   const std::string& origin, int port) {
    const std::string port_text = std::to_string(port);
    const std::string host_lower = lower(host);
    if (host_lower != "localhost:" + port_text && host_lower != "127.0.0.1:" + port_text)
        return "requests must be addressed to localhost:" + port_text;
    // Origin is checked only on a POST that carries one. A POST with no Origin header, or any GET,
    // passes this step.
    if (method == "POST" && has_origin) {
        const std::string origin_lower = lower(origin);
        if (origin_lower != "http://localhost:" + port_text && origin_lower != "http://127.0.0.1:" + port_text)
            return "requests from other web sites are not accepted";
    }
    return {};
}

}  // namespace velkor

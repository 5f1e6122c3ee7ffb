/*
 * Handles the study's requests over the single VelkorSession held in session_. Participant calls
 * go through require_session, which throws NoSession until a session exists. They then change the
 * session, often send a copy to the cloud through the outbox, log, and return a small JSON reply.
 * Where a call changes the session, the change is made before the outbox delivery, and a failed
 * delivery is only logged or reported, never undone. Admin calls need an earlier successful
 * admin_login in the same run. The clock, fingerprint and page builder come from EndpointOptions,
 * with the application's defaults used when left empty.
 */
#include "study_server/study/study_endpoints.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "study_server/app/app_log.h"
#include "study_server/study/flight_data_file.h"
#include "study_server/http/http_error.h"
#include "study_server/app/log_values.h"
#include "study_server/pages/page_document.h"
#include "study_server/http/request_fields.h"

namespace velkor {

namespace {

// This line of 60 '=' characters frames the completion block in the log.
const std::string kRule(60, '=');

// A value sent by the page, or the default when the member is missing.
template <typename Default>
ordered_json field_or(const nlohmann::json& body, const char* name, Default fallback) {
    // A member that is present is passed on with no type check, so callers validate it where its
    // type matters.
    const auto* value = body_field(body, name);
    return value ? to_ordered(*value) : ordered_json(fallback);
}

bool is_true(const std::optional<ordered_json>& result, const char* member) {
    if (!result || !result->is_object()) return false;
    const auto it = result->find(member);
    // Only a JSON true counts. {"success": 1}, the text "true", a missing reply or a non-object
    // reply all give false.
    return it != result->end() && it->is_boolean() && it->get<bool>();
}

// Trims ASCII whitespace at both ends and uppercases ASCII letters only. For example, "  c172 \n"
// gives "C172", and text made only of whitespace gives an empty string.
std::string trimmed_upper(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    std::string out = text.substr(first, last - first + 1);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// Members are built in declaration order, so cloud_ exists before outbox_ takes it and journal_
// exists before recover_journal runs in the body. recover_journal also runs before the outbox's
// sender thread starts.
StudyEndpoints::StudyEndpoints(const AppPaths& paths, const Settings& settings, EndpointOptions options)
    : paths_(paths),
      settings_(settings),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      fingerprint_(options.fingerprint ? std::move(options.fingerprint) : [] { return get_device_fingerprint(); }),
      build_document_(options.build_document ? std::move(options.build_document)
                                             : DocumentBuilder(&generate_multipage_html)),
      wrong_password_pause_(options.wrong_password_pause),
      cloud_(settings.do_api_url, settings.do_api_key, options.cloud_timeouts),
      outbox_(std::make_unique<Outbox>(paths.temp_dir / "outbox", cloud_, options.outbox_timing)),
      journal_(paths.temp_dir / "recording_journal.jsonl") {
    recover_journal();
    outbox_->start_sender();
}

// The outbox (and its sender) goes first: it refers to the cloud client.
StudyEndpoints::~StudyEndpoints() { outbox_.reset(); }

std::unique_ptr<StudyApi> make_study_endpoints(const AppPaths& paths, const Settings& settings) {
    // The endpoints are built with default EndpointOptions: the system clock,
    // get_device_fingerprint and generate_multipage_html.
    return std::make_unique<StudyEndpoints>(paths, settings);
}

VelkorSession& StudyEndpoints::require_session() {
    if (!session_) throw NoSession();
    return *session_;
}

ordered_json StudyEndpoints::session_data() {
    return session_ ? session_->export_session_data() : ordered_json::object();
}

ordered_json StudyEndpoints::update_page(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    const auto* field = body_field(body, "page");
    // The page number also decides where the next document starts, so it
    // has to be a whole number.
    if (field && !field->is_number_integer())
        throw BadRequest("page must be a whole number, got " + field->dump());
    // A missing page counts as 1. Only 0 to 1000 pass, which also keeps the cast to int in range.
    const long long page = field ? field->get<long long>() : 1;
    if (page < 0 || page > 1000) throw BadRequest("page " + std::to_string(page) + " is not a study page");
    session.current_page = static_cast<int>(page);
    // The page is stored before the cloud call, and the delivery result is only logged, so the
    // page gets page_updated either way.
    const auto reply = outbox_->deliver("/api/update-progress", update_progress_body(session.participant_id, page));
    log_message("[PAGE] Updated to page " + std::to_string(page) + " (cloud: " + log_bool(reply.ok()) + ")");
    ordered_json out;
    out["status"] = "page_updated";
    out["page"] = page;
    return out;
}

ordered_json StudyEndpoints::give_consent() {
    VelkorSession& session = require_session();
    // Each call overwrites the timestamp with the current clock time.
    session.consent_timestamp = clock_->now();
    const auto reply = outbox_->deliver("/api/give-consent", give_consent_body(session.participant_id));
    log_message("[CONSENT] Participant " + session.participant_id + " gave consent (cloud: " + log_bool(reply.ok()) +
                ")");
    ordered_json out;
    out["success"] = true;
    out["consent_timestamp"] = *session.consent_timestamp;
    return out;
}

ordered_json StudyEndpoints::submit_participant_info(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    const auto* certificate_field = body_field(body, "pilot_certificate");
    if (certificate_field && !certificate_field->is_string())
        throw BadRequest("pilot_certificate must be text, got " + certificate_field->dump());
    // A missing certificate is recorded as "NONE", and missing hours or years are recorded as 0.
    const std::string certificate = certificate_field ? certificate_field->get<std::string>() : "NONE";
    const auto* hours_field = body_field(body, "irl_hours");
    const auto* years_field = body_field(body, "msfs_years");
    const long long hours = hours_field ? whole_number(*hours_field, "irl_hours") : 0;
    const long long years = years_field ? whole_number(*years_field, "msfs_years") : 0;
    // The session is updated before the delivery, so the answers stay local even if the cloud save
    // fails; cloud_saved tells the page how the delivery went.
    session.pilot_certificate = certificate;
    session.irl_hours = hours;
    session.msfs_years = years;

    ordered_json call = ordered_json::object();
    call["participant_id"] = session.participant_id;
    call["pilot_certificate"] = certificate;
    call["irl_hours"] = hours;
    call["msfs_years"] = years;
    const bool saved = outbox_->deliver("/api/update-participant-info", call).ok();
    log_message("[DEMOGRAPHICS] Cert: " + certificate + ", IRL Hours: " + std::to_string(hours) +
                ", MSFS Years: " + std::to_string(years) + " (cloud: " + log_bool(saved) + ")");
    ordered_json out;
    out["status"] = "participant_info_saved";
    out["pilot_certificate"] = certificate;
    out["irl_hours"] = hours;
    out["msfs_years"] = years;
    out["cloud_saved"] = saved;
    return out;
}

ordered_json StudyEndpoints::set_aircraft_type(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    // The approach is only logged and echoed back, with no type check.
    const ordered_json approach = field_or(body, "approach", 1);
    const auto* type_field = body_field(body, "aircraft_type");
    if (type_field && !type_field->is_string())
        throw BadRequest("aircraft_type must be text, got " + type_field->dump());
    const std::string type = trimmed_upper(type_field ? type_field->get<std::string>() : std::string());
    // One aircraft flies both approaches, whichever page asked.
    session.aircraft_type_approach_1 = type;
    session.aircraft_type_approach_2 = type;
    log_message("[AIRCRAFT] Aircraft type '" + type + "' saved for BOTH approaches (user entered on approach " +
                log_text(approach) + ")");
    ordered_json out;
    out["status"] = "aircraft_type_saved";
    out["approach"] = approach;
    out["aircraft_type"] = type;
    return out;
}

ordered_json StudyEndpoints::start_briefing() {
    VelkorSession& session = require_session();
    const int approach = session.current_approach;
    const std::string type = session.get_briefing_type(approach);
    // Any approach other than 1 maps to "VNPB".
    const std::string airport = approach == 1 ? "LOWI" : "VNPB";
    ordered_json url = nullptr;
    const auto& briefings = settings_.briefings;
    // The link comes from briefings[airport][type] and is copied whatever its JSON type. When the
    // entry is absent, briefing_url stays null and a warning names what is missing.
    if (briefings.is_object() && briefings.contains(airport) && briefings[airport].is_object() &&
        briefings[airport].contains(type)) {
        url = to_ordered(briefings[airport][type]);
    } else {
        log_message("[WARNING] No " + type + " briefing link for " + airport +
                    " in BRIEFINGS: add it to settings.json");
    }
    ordered_json out;
    out["status"] = "briefing_started";
    out["briefing_url"] = url;
    out["briefing_type"] = type;
    // This is 10 minutes, the same span as kBriefingSeconds (600).
    out["duration_minutes"] = 10;
    return out;
}

ordered_json StudyEndpoints::start_briefing_timer(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    const ordered_json approach = field_or(body, "approach", 1);
    const double now = clock_->now();
    // Only the values 1 and 2 set a timer; any other value, including the text "1", is echoed back
    // without one. Calling again restarts the timer.
    if (approach == 1) session.briefing_timer_approach_1 = now;
    if (approach == 2) session.briefing_timer_approach_2 = now;
    log_message("[TIMER] Started briefing timer for approach " + log_text(approach));
    ordered_json out;
    out["status"] = "timer_started";
    out["approach"] = approach;
    out["started_at"] = now;
    out["duration_seconds"] = kBriefingSeconds;
    return out;
}

ordered_json StudyEndpoints::get_briefing_timer(const std::string& target) {
    VelkorSession& session = require_session();
    // A missing approach parameter counts as 1.
    const long long approach = whole_number_text(first_query_value(target, "approach").value_or("1"), "approach");
    const std::optional<double> start = approach == 1   ? session.briefing_timer_approach_1
                                        : approach == 2 ? session.briefing_timer_approach_2
                                                        : std::nullopt;
    ordered_json out;
    if (start) {
        // Elapsed time is truncated toward zero and remaining is clamped at 0. Started at 1000.0
        // and read at 1125.7 gives elapsed 125 and remaining 475; after 700 s it gives remaining 0
        // and elapsed 700.
        const auto elapsed = static_cast<long long>(std::trunc(clock_->now() - *start));
        const long long remaining = std::max(0LL, kBriefingSeconds - elapsed);
        out["active"] = true;
        out["remaining_seconds"] = remaining;
        out["elapsed_seconds"] = elapsed;
        log_message("[TIMER] Approach " + std::to_string(approach) + " - Remaining: " + std::to_string(remaining) +
                    "s");
    } else {
        out["active"] = false;
        // A timer not yet started, or an approach other than 1 or 2, reports the full 600 seconds
        // and no elapsed field.
        out["remaining_seconds"] = kBriefingSeconds;
        log_message("[TIMER] Approach " + std::to_string(approach) + " - Not started yet");
    }
    return out;
}

ordered_json StudyEndpoints::save_confidence(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    const ordered_json confidence = field_or(body, "confidence", 3);
    // The slot follows the session's current approach, not the body: 1 picks approach 1 and any
    // other value picks approach 2. The default of 3 is stored with no type or range check.
    const int approach = session.current_approach;
    (approach == 1 ? session.confidence_approach_1 : session.confidence_approach_2) = confidence;
    log_message("[CONFIDENCE] Saved confidence " + log_text(confidence) + "/5 for approach " +
                std::to_string(approach));
    ordered_json out;
    out["status"] = "saved";
    out["confidence"] = confidence;
    out["approach"] = approach;
    return out;
}

ordered_json StudyEndpoints::submit_completion(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    const ordered_json email = field_or(body, "email", nullptr);
    // email may be null or text; the two consent flags default to false and must be booleans.
    if (!email.is_null() && !email.is_string()) throw BadRequest("email must be text or null, got " + email.dump());
    const ordered_json voucher = field_or(body, "consent_voucher", false);
    const ordered_json alpha_beta = field_or(body, "consent_alpha_beta", false);
    if (!voucher.is_boolean()) throw BadRequest("consent_voucher must be true or false, got " + voucher.dump());
    if (!alpha_beta.is_boolean())
        throw BadRequest("consent_alpha_beta must be true or false, got " + alpha_beta.dump());

    // An empty address is logged as not provided but is still sent as given.
    const bool email_given = email.is_string() && !email.get<std::string>().empty();
    log_message("\n" + kRule);
    log_message("[COMPLETION] Submitting final participant data...");
    log_message("  Participant ID: " + session.participant_id);
    log_message("  Email: " + (email_given ? email.get<std::string>() : std::string("(not provided)")));
    log_message("  Voucher consent: " + log_text(voucher));
    log_message("  Alpha/Beta consent: " + log_text(alpha_beta));
    log_message(kRule);

    ordered_json call = ordered_json::object();
    call["participant_id"] = session.participant_id;
    call["email"] = email;
    call["consent_voucher"] = voucher;
    call["consent_alpha_beta"] = alpha_beta;
    // The outcome is only logged; the page always gets success.
    const auto result = outbox_->deliver("/api/complete-study-submission", call).result();
    if (is_true(result, "success")) {
        log_message("[OK] Completion data saved successfully");
    } else {
        log_message("[CUSTOM ERROR] Failed to save completion data");
        log_message("  Response: " + (result ? log_text(*result) : std::string(kAbsentWord)));
    }
    ordered_json out;
    out["status"] = "success";
    out["message"] = "Thank you for participating!";
    return out;
}

ordered_json StudyEndpoints::submit_email(const nlohmann::json&) {
    // The address goes no further: the completion call carries the one that counts.
    VelkorSession& session = require_session();
    log_message("[UPLOAD] Session complete: " + session.participant_id);
    ordered_json out;
    out["status"] = "email_submitted";
    out["message"] = "Check your email for voucher and questionnaire";
    return out;
}

namespace {

// Takes the same time wherever the texts differ, so the time of a reply
// tells nothing about how much of a guess was right.
bool same_secret(const std::string& given, const std::string& secret) {
    // Different lengths force a mismatch up front. The loop still runs over the longer length with
    // missing bytes taken as 0, so "ab" against "abc" walks all three bytes and ends non-zero.
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    const size_t n = std::max(given.size(), secret.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        // Differences are OR-ed together with no early exit, so every byte is compared.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

}  // namespace

ordered_json StudyEndpoints::admin_login(const nlohmann::json& body) {
    const auto* password = body_field(body, "password");
    // An empty admin password in settings rejects every attempt, as does a password field that is
    // missing or not text.
    const bool match = !settings_.admin_password.empty() && password && password->is_string() &&
                       same_secret(password->get<std::string>(), settings_.admin_password);
    // Success sets the flag for the rest of the run, and a later wrong password does not clear it.
    // Only failures pause, for 500 ms by default.
    if (match) admin_authenticated_ = true;
    else std::this_thread::sleep_for(wrong_password_pause_);
    ordered_json out;
    out["authenticated"] = match;
    return out;
}

ordered_json StudyEndpoints::toggle_test_mode(const nlohmann::json& body) {
    // The admin check comes before the session check, so without a login AdminRequired is thrown
    // even when no session exists.
    if (!admin_authenticated_) throw AdminRequired();
    VelkorSession& session = require_session();
    const auto* field = body_field(body, "is_test");
    if (field && !field->is_boolean()) throw BadRequest("is_test must be true or false, got " + field->dump());
    // A missing is_test turns test mode off.
    session.is_test = field ? field->get<bool>() : false;
    log_message(std::string("[ADMIN] Test mode set to: ") + log_bool(session.is_test));
    ordered_json out;
    out["status"] = "test_mode_updated";
    out["is_test"] = session.is_test;
    return out;
}

ordered_json StudyEndpoints::set_group_override(const nlohmann::json& body) {
    if (!admin_authenticated_) throw AdminRequired();
    VelkorSession& session = require_session();
    const auto* field = body_field(body, "group");
    if (field && !field->is_null() && !field->is_string())
        throw BadRequest("group must be text or null, got " + field->dump());
    // A missing or null group clears the override. Any string is stored, the empty one included,
    // though get_active_group ignores an empty override.
    if (field && field->is_string())
        session.group_override = field->get<std::string>();
    else
        session.group_override.reset();
    const ordered_json stored = session.group_override ? ordered_json(*session.group_override) : ordered_json(nullptr);
    log_message("[ADMIN] Group override set to: " + log_text(stored) + " (assigned=" + session.group +
                ", active=" + session.get_active_group() + ")");
    ordered_json out;
    out["status"] = "group_override_updated";
    out["assigned_group"] = session.group;
    out["override_group"] = stored;
    // This is the override when it is set and non-empty, and the assigned group otherwise.
    out["active_group"] = session.get_active_group();
    return out;
}

// The simulator status is read from the data file on every request.
ordered_json StudyEndpoints::sim_status() { return read_sim_status(paths_.data_file); }

}  // namespace velkor

/*
 * Serves the participant page. On the first request without a session, it looks up the device
 * fingerprint with the cloud service. It then shows the completed page, resumes the stored
 * participant, or creates a new one, retrying when an identifier is refused. Once a session
 * exists, later calls go straight to building the document from it. The helpers read cloud replies
 * leniently, turning absent or wrongly typed members into false or no value.
 */
#include <string>

#include "study_server/app/app_log.h"
#include "study_server/app/log_values.h"
#include "study_server/pages/markup_text.h"
#include "study_server/http/request_fields.h"
#include "study_server/study/study_endpoints.h"

namespace velkor {

namespace {

// Tries at creating a participant with a fresh identifier each.
constexpr int kCreateAttempts = 4;

// False unless the member exists and is a JSON true; a string "true" or the number 1 gives false.
bool member_is_true(const ordered_json& reply, const char* member) {
    const auto it = reply.find(member);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// Absent or null gives no value; a value of any other type is rendered through log_text.
std::optional<std::string> text_member(const ordered_json& reply, const char* member) {
    const auto it = reply.find(member);
    if (it == reply.end() || it->is_null()) return std::nullopt;
    return log_text(*it);
}

// Accepts an integer or a string of whole-number text. Any other type, unparsable text or a page
// outside 0 to 1000 gives no value, so 1500 or 2.0 are dropped.
std::optional<int> page_member(const ordered_json& reply) {
    const auto it = reply.find("current_page");
    if (it == reply.end()) return std::nullopt;
    long long page = 0;
    if (it->is_number_integer()) {
        page = it->get<long long>();
    } else if (it->is_string()) {
        try {
            page = whole_number_text(it->get<std::string>(), "current_page");
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (page < 0 || page > 1000) return std::nullopt;
    return static_cast<int>(page);
}

// Upper-cases only ASCII a to z; every other byte, including UTF-8 bytes, passes unchanged.
std::string capitals(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

// Ten slide paths with two-digit numbers; for example, prefix lowi gives
// "/static/briefings/lowi-01.jpg" through "/static/briefings/lowi-10.jpg".
std::string briefing_images_json(const std::string& prefix) {
    std::string out = "[";
    for (int slide = 1; slide <= 10; ++slide) {
        if (slide > 1) out += ", ";
        out += "\"/static/briefings/" + prefix + "-" + (slide < 10 ? "0" : "") + std::to_string(slide) + ".jpg\"";
    }
    return out + "]";
}

HtmlPage StudyEndpoints::serve_participant_ui() {
    // Only a request without a session asks the cloud service; after that the stored session is
    // reused.
    if (!session_) {
        const std::string fingerprint = fingerprint_();
        log_message("[DEVICE] Fingerprint: " + fingerprint);
        const auto check = cloud_.check_participation(fingerprint);
        // A failed lookup (no reply, a reply that is not an object, or exists not true) is handled
        // as a new participant.
        if (check && check->is_object() && member_is_true(*check, "exists")) {
            if (member_is_true(*check, "is_complete")) {
                // No session: the next request for "/" asks the cloud service again.
                return {200, serve_already_completed_page(text_member(*check, "participant_id").value_or(kAbsentWord))};
            }
            // Logs the raw page value, null when absent, while the session gets the checked value
            // from page_member.
            const auto page = check->contains("current_page") ? (*check)["current_page"] : ordered_json(nullptr);
            log_message("[RESUME] Participant " + text_member(*check, "participant_id").value_or(kAbsentWord) +
                        " resuming from page " + log_text(page));
            session_.emplace(text_member(*check, "participant_id"), text_member(*check, "group"), fingerprint,
                             page_member(*check));
            session_->is_test = member_is_true(*check, "is_test");
            // Page 7 is reached only once approach 1 was flown and uploaded, so a
            // participant resumed there flies approach 2. Left on approach 1, that
            // flight would be uploaded as a second LOWI recording, which the cloud
            // refuses as already stored, and the approach would be lost.
            if (session_->current_page == 7) session_->current_approach = 2;
        } else {
            // A new participant starts on page 1.
            session_.emplace(std::nullopt, std::nullopt, fingerprint, 1);
            // Four letters give few enough identifiers that another device may
            // hold the one drawn; its answer is success false, and keeping the
            // identifier would put this participant's data on that record.
            bool created = false;
            // Only a reply that is an object with success not true triggers a retry with a freshly
            // drawn identifier. No reply or a non-object reply stops at once, so at most four
            // identifiers are tried.
            for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
                const auto result =
                    outbox_
                        ->deliver("/api/create-participant",
                                  create_participant_body(session_->participant_id, session_->group, fingerprint))
                        .result();
                created = result && result->is_object() && member_is_true(*result, "success");
                if (created || !result || !result->is_object() || attempt == kCreateAttempts) break;
                const std::string taken = session_->participant_id;
                session_->participant_id = VelkorSession::_generate_participant_id();
                log_message("[NEW] Participant " + taken + " was refused by the cloud (" +
                            text_member(*result, "detail").value_or("no detail") + "); trying " +
                            session_->participant_id);
            }
            if (created) {
                log_message("[NEW] Participant " + session_->participant_id + " created (Group " + session_->group +
                            ")");
            } else {
                // The session stays in place either way, so the participant goes on under the
                // identifier last tried.
                log_message("[ERROR] Could not create participant in cloud - continuing offline");
            }
        }
    }
    return {200, build_document()};
}

std::string StudyEndpoints::build_document() const {
    // serve_participant_ui calls this only once session_ is set, and the method assumes a session
    // is present.
    const VelkorSession& session = *session_;
    // A cloud record without a page starts the participant at the beginning.
    return build_document_(session.participant_id, session.group, session.current_page.value_or(1), session.is_test,
                           capitals(session.get_briefing_type(1)), capitals(session.get_briefing_type(2)),
                           briefing_images_json("lowi"), briefing_images_json("paro"),
                           settings_.do_api_url + "/static/videos/vid01.mov",
                           settings_.do_api_url + "/static/videos/vid02.mov");
}

std::string StudyEndpoints::serve_already_completed_page(const std::string& participant_id) const {
    // Both inserted values are HTML-escaped; everything else is a fixed page.
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Study Already Completed</title>
<link rel="stylesheet" href="/static/css/velkor.css">
</head>
<body class="bg-gray-900 text-white min-h-screen flex items-center justify-center">
<div class="max-w-2xl p-8 bg-gray-800 rounded-lg">
<h1 class="text-4xl font-bold mb-6 text-red-400">Study Already Completed</h1>
<p class="text-xl mb-4">You have already completed this study.</p>
<p class="mb-4">Participant ID: <span class="font-mono text-yellow-400">)" +
           html_escape(participant_id) + R"(</span></p>
<div class="bg-yellow-900 p-4 rounded mb-6">
<p class="font-bold mb-2">Multiple Participation Not Allowed</p>
<p class="text-sm">To maintain research integrity, each participant can only complete the study once. If you believe this is an error, please contact the researcher.</p>
</div>
<p class="text-sm text-gray-400">Contact: )" +
           html_escape(settings_.contact_email) + R"(</p>
</div>
</body>
</html>
)";
}

}  // namespace velkor

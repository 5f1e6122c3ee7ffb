/*
 * Handles one recording per approach. Starting stamps the start time and opens a journal with a
 * header; each data point is added to the session and appended to the journal. Stopping uploads
 * the approach through the outbox and then moves on to approach 2 or finishes. The journal key
 * ties a recording to its outbox entry, so after a crash recover_journal removes a journal already
 * queued, queues its points as a recovered recording, or moves it to the recovered folder.
 */
#include <cstdio>
#include <random>

#include "study_server/app/app_log.h"
#include "study_server/app/log_values.h"
#include "study_server/http/request_fields.h"
#include "study_server/study/study_endpoints.h"

namespace velkor {

namespace {

// Sixty equals signs that frame the upload summary in the log.
const std::string kRule(60, '=');

// Members of a data point after `elapsed_time`, with their defaults.
const char* const kPointNumbers[] = {"altitude", "speed", "heading", "vs", "bank",
                                     "pitch",    "fuel",  "rpm",     "n1", "lat", "lon"};

// The uploaded briefing type follows the assigned group: the admin
// override only changes what this computer shows.
std::string uploaded_briefing_type(const VelkorSession& session, int approach) {
    // Group A gets the video on approach 1 and the PDF on approach 2, and any other group gets the
    // reverse; for example, group B on approach 1 gives PDF.
    return ((approach == 1) == (session.group == "A")) ? "VID" : "PDF";
}

// Names one recording's journal, so that the outbox entry made from it can
// be recognised after a crash between writing the entry and removing the journal.
std::string new_journal_key(const VelkorSession& session, double now) {
    std::random_device random;
    char key[96];
    // Participant, approach, start time to milliseconds and eight hex digits of randomness, for
    // example X-2-12.500-0000002a; snprintf truncates anything beyond the 96-byte buffer.
    std::snprintf(key, sizeof key, "%s-%d-%.3f-%08x", session.participant_id.c_str(), session.current_approach, now,
                  random());
    return key;
}

std::string grouped_digits(std::size_t value) {
    std::string digits = std::to_string(value);
    // Inserts a comma every three digits from the right; for example 1234567 becomes 1234,567 and
    // then 1,234,567, while fewer than four digits stay as they are.
    for (int pos = static_cast<int>(digits.size()) - 3; pos > 0; pos -= 3) digits.insert(static_cast<std::size_t>(pos), ",");
    return digits;
}

}  // namespace

std::string payload_size_text(std::size_t bytes) {
    // For example, 2048 bytes gives 2.00 KB (2,048 bytes).
    return fixed_decimals(static_cast<double>(bytes) / 1024.0, 2) + " KB (" + grouped_digits(bytes) + " bytes)";
}

UploadPayload build_upload_payload(const VelkorSession& session, int approach) {
    UploadPayload payload;
    const bool first = approach == 1;
    // Approach 1 means LOWI with the approach-1 fields; any other number means VQPR with the
    // approach-2 fields.
    payload.airport = first ? "LOWI" : "VQPR";
    const auto& type = first ? session.aircraft_type_approach_1 : session.aircraft_type_approach_2;
    // An absent or empty type becomes UNKNOWN, and the flag lets upload_flight_data warn about it.
    payload.ac_type_missing = !type || type->empty();
    payload.ac_type = payload.ac_type_missing ? "UNKNOWN" : *type;
    const auto& rating = first ? session.confidence_approach_1 : session.confidence_approach_2;
    // An absent or null rating becomes 3, with its own flag for the warning.
    payload.confidence_missing = !rating || rating->is_null();
    payload.confidence = payload.confidence_missing ? ordered_json(3) : *rating;
    payload.briefing_type = uploaded_briefing_type(session, approach);
    const auto& points = first ? session.flight_data_approach_1 : session.flight_data_approach_2;
    payload.points = points.size();

    payload.body = ordered_json::object();
    payload.body["participant_id"] = session.participant_id;
    payload.body["airport"] = payload.airport;
    payload.body["ac_type"] = payload.ac_type;
    payload.body["confidence"] = payload.confidence;
    payload.body["briefing_type"] = payload.briefing_type;
    ordered_json flight_data = ordered_json::object();
    flight_data["points"] = ordered_json::array();
    auto& list = flight_data["points"];
    // Points are copied one by one into the array, keeping their order.
    for (const auto& point : points) list.push_back(point);
    payload.body["flight_data"] = std::move(flight_data);
    return payload;
}

ordered_json StudyEndpoints::start_recording() {
    VelkorSession& session = require_session();
    const double now = clock_->now();
    // Overwrites any earlier start; record_data_point accepts points only while this is set.
    session.recording_start_time = now;
    // A journal that is still open keeps its key, so starting again without a stop reuses it;
    // otherwise a fresh key is drawn.
    if (!journal_.is_open()) journal_key_ = new_journal_key(session, now);
    const int approach = session.current_approach;
    const auto& type = approach == 1 ? session.aircraft_type_approach_1 : session.aircraft_type_approach_2;
    ordered_json header = ordered_json::object();
    header["journal"] = "recording";
    header["participant_id"] = session.participant_id;
    header["approach"] = approach;
    header["airport"] = approach == 1 ? "LOWI" : "VQPR";
    header["started_at"] = now;
    header["key"] = journal_key_;
    header["briefing_type"] = uploaded_briefing_type(session, approach);
    header["ac_type"] = type && !type->empty() ? *type : "UNKNOWN";
    journal_.begin(header);
    log_message("[RECORDING] Started recording");
    ordered_json out;
    out["status"] = "recording";
    out["participant_id"] = session.participant_id;
    return out;
}

ordered_json StudyEndpoints::record_data_point(const nlohmann::json& body) {
    VelkorSession& session = require_session();
    ordered_json out;
    if (!session.recording_start_time) {
        out["status"] = "not_recording";
        return out;
    }
    const double now = clock_->now();
    ordered_json point = ordered_json::object();
    point["elapsed_time"] = 0.0;  // set when the point is stored; first member of the point
    const auto* aircraft = body_field(body, "aircraft");
    // A missing aircraft becomes an empty string and missing numbers become 0; present values are
    // copied whatever their JSON type.
    point["aircraft"] = aircraft ? to_ordered(*aircraft) : ordered_json("");
    for (const char* member : kPointNumbers) {
        const auto* value = body_field(body, member);
        point[member] = value ? to_ordered(*value) : ordered_json(0);
    }
    point["timestamp"] = now;

    const int approach = session.current_approach;
    session.add_flight_data(std::move(point), approach, now);
    // The journal gets the point as stored in the session, not the moved-from local.
    const auto& list = *session.flight_data(approach);
    journal_.append(list.back());
    const std::size_t count = list.size();
    // Logs every thirtieth point, for example at 30, 60 and 90.
    if (count % 30 == 0)
        log_message("[RECORDING] Approach " + std::to_string(approach) + ": Collected " + std::to_string(count) +
                    " data points");
    out["status"] = "recorded";
    out["points"] = count;
    return out;
}

void StudyEndpoints::upload_flight_data(int approach) {
    // Assumes a session; stop_recording calls this only after require_session.
    VelkorSession& session = *session_;
    const UploadPayload payload = build_upload_payload(session, approach);
    if (payload.ac_type_missing)
        log_message("[WARNING] No aircraft type entered by user for approach " + std::to_string(approach));
    if (payload.confidence_missing)
        log_message("[WARNING] No confidence rating for approach " + std::to_string(approach) + ", using default: 3");
    // Size of the body in the form the cloud receives it, used only for the log.
    const std::size_t bytes = cloud_body_text(payload.body).size();

    log_message("\n" + kRule);
    log_message("[UPLOAD] Starting flight data upload...");
    log_message("  Participant ID: " + session.participant_id);
    log_message("  Group: " + session.group);
    log_message("  Airport: " + payload.airport);
    log_message("  Aircraft: " + payload.ac_type);
    log_message("  Confidence: " + log_text(payload.confidence) + "/5");
    log_message("  Briefing Type: " + payload.briefing_type);
    log_message("  Data Points: " + std::to_string(payload.points));
    log_message("  JSON Blob Size: " + payload_size_text(bytes));
    log_message("  Target: " + settings_.do_api_url + kSaveRecordingPath);
    log_message(kRule);

    // The journal goes as soon as the outbox entry holding its points is on
    // disk; a journal that could not be folded into one stays for the researcher.
    const auto delivery = outbox_->deliver_recording(payload.body, journal_key_, [this] { journal_.discard(); });
    // When nothing was kept on disk, the journal is discarded only if the reply shows the
    // recording stored; otherwise it is closed and moved to the recovered folder.
    if (!delivery.kept_on_disk) {
        if (recording_is_stored(delivery.reply)) {
            journal_.discard();
        } else {
            journal_.close();
            RecordingJournal::recover(journal_.path(), outbox_->recovered_folder());
        }
    }
    // Cleared so that the next start_recording draws a new key.
    journal_key_.clear();

    const auto result = delivery.reply.result();
    const ordered_json* id = nullptr;
    std::string detail;
    if (result && result->is_object()) {
        // A recording_id of any non-null type counts as success.
        if (const auto it = result->find("recording_id"); it != result->end() && !it->is_null()) id = &*it;
        if (const auto it = result->find("detail"); it != result->end() && it->is_string())
            detail = it->get<std::string>();
    }
    if (id != nullptr) {
        log_message("[OK] Upload successful! Recording ID: " + log_text(*id));
        const auto version = result->find("version");
        if (version != result->end() && version->is_number_integer() && version->get<long long>() > 1)
            log_message("[UPLOAD] Stored as version " + log_text(*version) + " of the " + payload.airport +
                        " recording: the cloud service keeps the earlier one as well");
    } else if (detail.find("already exists") != std::string::npos) {
        log_message("[WARNING] Recording already uploaded for " + payload.airport);
    } else {
        log_message("[CUSTOM ERROR] Upload failed - no ID returned");
        log_message("  Response: " + (result ? log_text(*result) : std::string(kAbsentWord)));
    }
}

void StudyEndpoints::recover_journal() {
    namespace fs = std::filesystem;
    const fs::path& file = journal_.path();
    std::error_code ec;
    // No journal file means there is nothing to recover.
    if (!fs::exists(file, ec)) return;
    const auto contents = RecordingJournal::read(file);
    // An unreadable journal gives a null header, so every text lookup below returns an empty
    // string.
    const ordered_json header = contents ? contents->header : ordered_json(nullptr);
    auto text = [&](const char* member) {
        const auto it = header.is_object() ? header.find(member) : header.end();
        return header.is_object() && it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string key = text("key");
    // A matching key shows the journal was already folded into an outbox entry before a crash, so
    // the file is only removed.
    if (!key.empty() && outbox_->holds_journal(key)) {
        fs::remove(file, ec);
        log_message("[OUTBOX] The journal of the last recording is already in the outbox; removed it");
        return;
    }
    const std::string participant = text("participant_id");
    const std::string airport = text("airport");
    const std::string briefing = text("briefing_type");
    const bool complete_header = !participant.empty() && (airport == "LOWI" || airport == "VQPR") &&
                                 (briefing == "VID" || briefing == "PDF");
    // A journal lacking a participant, a known airport, a known briefing type or any point is
    // moved to the recovered folder instead of being uploaded.
    if (!contents || !complete_header || contents->points.empty()) {
        RecordingJournal::recover(file, outbox_->recovered_folder());
        return;
    }
    // Uploaded as a further recording of the approach: the cloud service keeps
    // it beside any complete one, marked as recovered. Type and rating are
    // those known when the recording started, or the usual defaults.
    ordered_json payload = ordered_json::object();
    payload["participant_id"] = participant;
    payload["airport"] = airport;
    // An absent or non-string ac_type gives UNKNOWN.
    payload["ac_type"] = text("ac_type").empty() ? "UNKNOWN" : text("ac_type");
    payload["confidence"] = 3;
    payload["briefing_type"] = briefing;
    ordered_json flight_data = ordered_json::object();
    flight_data["points"] = contents->points;
    flight_data["recovered_after_crash"] = true;
    payload["flight_data"] = std::move(flight_data);
    // If queuing fails, the journal is moved to the recovered folder rather than deleted.
    if (!outbox_->queue_recording(payload, key)) {
        RecordingJournal::recover(file, outbox_->recovered_folder());
        return;
    }
    fs::remove(file, ec);
    log_message("[OUTBOX] Recovered the journal of a recording that did not finish (" +
                std::to_string(contents->points.size()) + " points): queued for upload as a further " + airport +
                " recording of participant " + participant);
}

ordered_json StudyEndpoints::stop_recording() {
    VelkorSession& session = require_session();
    const int approach = session.current_approach;
    // Upload errors are logged and swallowed, so the session still advances.
    try {
        upload_flight_data(approach);
    } catch (const std::exception& e) {
        log_message(std::string("[CUSTOM ERROR] Upload failed: ") + e.what());
    }
    ordered_json out;
    // Cleared in every case, so further points get not_recording until the next start.
    session.recording_start_time.reset();
    if (approach == 1) {
        session.current_approach = 2;
        // Approach 2 data is emptied so that its recording starts fresh; approach 1 data stays in
        // the session.
        session.flight_data_approach_2.clear();
        log_message("[DEBUG] Cleared approach 2 data - ready for fresh VQPR recording");
        out["status"] = "next_approach";
        out["approach"] = 2;
    } else {
        // Any approach other than 1 ends the recordings and sets show_email in the reply.
        out["status"] = "completed";
        out["show_email"] = true;
    }
    return out;
}

}  // namespace velkor

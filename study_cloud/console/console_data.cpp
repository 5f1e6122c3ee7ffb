/*
 * Builds the researcher console's JSON views from the study database through a second connection
 * of its own. Two cache tables sit beside the store's tables: console_recording_summary holds
 * point count, duration and arrival time per recording, and console_progress holds the last
 * progress time per participant. note_recording and note_progress fill them as events arrive.
 * overview reads them and fills any missing summary once, through facts_for and keep_facts.
 * delete_participant prunes them after the store deletes. mutex_ serializes every use of db_,
 * while calls into store_ are made outside it.
 */
#include "console_data.h"

#include <map>
#include <vector>

#include "recording_quality.h"

namespace velkor::cloud {

using nlohmann::json;

namespace {

// One overload per optional type, each giving the value or a JSON null, so absent answers appear
// as null rather than being left out.
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<long long>& v) { return v ? json(*v) : json(nullptr); }
json optional_json(const std::optional<bool>& v) { return v ? json(*v) : json(nullptr); }

// Returns body.flight_data.points only when each level has the expected type; otherwise it returns
// a static empty array, which is why a reference can be returned. A failed parse is not an object,
// so it yields no points. The result may point into body, so body must outlive its use.
const json& points_of(const json& body) {
    static const json none = json::array();
    if (!body.is_object()) return none;
    auto fd = body.find("flight_data");
    if (fd == body.end() || !fd->is_object()) return none;
    auto points = fd->find("points");
    if (points == fd->end() || !points->is_array()) return none;
    return *points;
}

// One plotted series: the member's numbers, null where a point has none.
json series(const json& points, const char* member) {
    // One entry per point, so every series of a recording has the same length and index i of each
    // refers to the same point; e.g. points [{"altitude":1200},{"altitude":"x"},5] give
    // [1200,null,null] for "altitude".
    json out = json::array();
    for (const json& p : points) {
        auto it = p.is_object() ? p.find(member) : p.end();
        out.push_back(p.is_object() && it != p.end() && it->is_number() ? *it : json(nullptr));
    }
    return out;
}

// Group A is briefed by video for the first approach, group B by slides.
std::string briefing_order(const std::string& group) {
    // Any group other than exactly "A" or "B" is reported, and counted in the overview, as
    // "unknown".
    if (group == "A") return "video first";
    if (group == "B") return "slides first";
    return "unknown";
}

}  // namespace

// Opens the same file name as CloudStore in data_dir; the IF NOT EXISTS creates let cached rows
// survive a restart.
ConsoleData::ConsoleData(CloudStore& store, const std::filesystem::path& data_dir)
    : store_(store), db_(data_dir / CloudStore::database_file_name) {
    // Derived data only: safe to drop, rebuilt on demand.
    db_.exec(
        "CREATE TABLE IF NOT EXISTS console_recording_summary ("
        "  recording_id INTEGER PRIMARY KEY, points INTEGER NOT NULL, duration_s REAL NOT NULL,"
        "  received_at TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS console_progress ("
        "  participant_id TEXT PRIMARY KEY, last_progress_at TEXT NOT NULL);");
}

// Called by overview with mutex_ held. An id with no recordings row returns zero points, zero
// duration and an empty received_at, and nothing is cached. A body that is not JSON gives no
// points, and the summary of that empty list is cached so it is never parsed again.
ConsoleData::Facts ConsoleData::facts_for(long long recording_id) {
    // received_at is stored after the body: reading it means reading the
    // whole recording, which is why the overview takes it from here.
    SqliteStatement read(db_, "SELECT body, received_at FROM recordings WHERE recording_id = ?1");
    read.bind(1, recording_id);
    if (!read.step()) return {};
    json body = json::parse(read.text(0).value_or(""), nullptr, false);
    return keep_facts(recording_id, summarize_quality(points_of(body)), read.text(1).value_or(""));
}

// Caller must hold mutex_. INSERT OR REPLACE is keyed on recording_id, so summarizing a recording
// again overwrites the earlier row instead of failing.
ConsoleData::Facts ConsoleData::keep_facts(long long recording_id, const QualitySummary& summary,
                                           const std::string& received_at) {
    Facts facts{static_cast<long long>(summary.points), summary.duration_s, received_at};
    SqliteStatement write(db_,
        "INSERT OR REPLACE INTO console_recording_summary (recording_id, points, duration_s, received_at) "
        "VALUES (?1, ?2, ?3, ?4)");
    write.bind(1, recording_id).bind(2, facts.points).bind(3, facts.duration_s).bind(4, facts.received_at);
    write.step();
    return facts;
}

// Parsing and summarizing happen before the lock so a large body does not hold up other console
// calls. The summary is kept only when the id exists in recordings, so no summary row is written
// for an id that is not stored. Its received_at is the time of this call, not the store's
// received_at.
void ConsoleData::note_recording(long long recording_id, const std::string& body) {
    QualitySummary summary = summarize_quality(points_of(json::parse(body, nullptr, false)));
    std::lock_guard lock(mutex_);
    SqliteStatement read(db_, "SELECT 1 FROM recordings WHERE recording_id = ?1");
    read.bind(1, recording_id);
    if (read.step()) keep_facts(recording_id, summary, utc_now_iso());
}

// Snapshot of recordings and progress taken under the lock; participants come afterwards from the
// store, so a recording stored in between is not shown until the next call.
json ConsoleData::overview() {
    struct Row {
        long long id;
        std::string airport;
        Facts facts;
    };
    std::map<std::string, std::vector<Row>> recordings;
    std::map<std::string, std::string> progress;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, Row>> rows;
        std::vector<size_t> missing;
        {
            SqliteStatement query(db_,
                "SELECT r.recording_id, r.participant_id, r.airport, f.points, f.duration_s, f.received_at "
                "FROM recordings r LEFT JOIN console_recording_summary f ON f.recording_id = r.recording_id "
                "ORDER BY r.recording_id");
            while (query.step()) {
                Row row{query.integer(0).value_or(0), query.text(2).value_or(""),
                        {query.integer(3).value_or(0), query.real(4).value_or(0), query.text(5).value_or("")}};
                // A NULL f.points means the LEFT JOIN found no summary row; only the index is
                // noted so each such recording is read once after the query.
                if (!query.integer(3)) missing.push_back(rows.size());
                rows.emplace_back(query.text(1).value_or(""), row);
            }
        }
        // Recordings that arrived since the last look are read once here.
        for (size_t index : missing) rows[index].second.facts = facts_for(rows[index].second.id);
        // Rows arrive in recording_id order and keep it within each participant; recordings whose
        // participant_id the store does not list never reach the output.
        for (auto& [participant, row] : rows) recordings[participant].push_back(row);

        SqliteStatement query(db_, "SELECT participant_id, last_progress_at FROM console_progress");
        while (query.step()) progress[query.text(0).value_or("")] = query.text(1).value_or("");
    }

    // groups and briefing_orders start empty and gain one key per distinct value seen, e.g.
    // {"A":3,"unknown":1}.
    json counts = {{"started", 0}, {"consented", 0}, {"completed", 0}, {"test", 0},
                   {"groups", json::object()}, {"briefing_orders", json::object()}};
    json list = json::array();
    for (const auto& p : store_.participants()) {
        // The last time anything of theirs arrived.
        std::string last = p.created_at;
        // Compares the times as strings. They share the fixed-width UTC format, so string order is
        // time order, and an empty received_at never wins.
        auto later = [&last](const std::optional<std::string>& t) {
            if (t && *t > last) last = *t;
        };
        later(p.consent_at);
        later(p.completed_at);
        if (auto it = progress.find(p.participant_id); it != progress.end()) later(it->second);
        json recs = json::array();
        // operator[] adds an empty list for participants without recordings, giving them an empty
        // "recordings" array.
        for (const auto& r : recordings[p.participant_id]) {
            later(r.facts.received_at);
            recs.push_back({{"recording_id", r.id}, {"airport", r.airport}, {"points", r.facts.points},
                            {"duration_s", r.facts.duration_s}});
        }
        list.push_back({{"participant_id", p.participant_id},
                        {"group", p.group},
                        {"briefing_order", briefing_order(p.group)},
                        {"consent_at", optional_json(p.consent_at)},
                        {"current_page", p.current_page},
                        {"is_complete", p.is_complete},
                        {"is_test", p.is_test},
                        {"created_at", p.created_at},
                        {"last_progress_at", last},
                        {"recordings", recs}});
        // Test participants are counted in started, consented, completed and groups like any
        // other, and also in test.
        counts["started"] = counts["started"].get<int>() + 1;
        if (p.consent_at) counts["consented"] = counts["consented"].get<int>() + 1;
        if (p.is_complete) counts["completed"] = counts["completed"].get<int>() + 1;
        if (p.is_test) counts["test"] = counts["test"].get<int>() + 1;
        counts["groups"][p.group] = counts["groups"].value(p.group, 0) + 1;
        const std::string order = briefing_order(p.group);
        counts["briefing_orders"][order] = counts["briefing_orders"].value(order, 0) + 1;
    }
    return {{"counts", counts}, {"participants", list}};
}

// The answers come from the store outside mutex_; the recordings are read under it through this
// class's own connection.
std::optional<json> ConsoleData::participant(const std::string& participant_id) {
    auto p = store_.find(participant_id);
    if (!p) return std::nullopt;
    json answers = {{"participant_id", p->participant_id},
                    {"group", p->group},
                    {"briefing_order", briefing_order(p->group)},
                    {"device_fingerprint", p->device_fingerprint},
                    {"current_page", p->current_page},
                    {"is_test", p->is_test},
                    {"created_at", p->created_at},
                    {"consent_at", optional_json(p->consent_at)},
                    {"pilot_certificate", optional_json(p->pilot_certificate)},
                    {"irl_hours", optional_json(p->irl_hours)},
                    {"msfs_years", optional_json(p->msfs_years)},
                    {"is_complete", p->is_complete},
                    {"completed_at", optional_json(p->completed_at)},
                    {"email", optional_json(p->email)},
                    {"consent_voucher", optional_json(p->consent_voucher)},
                    {"consent_alpha_beta", optional_json(p->consent_alpha_beta)}};

    std::vector<RecordingRecord> stored;
    {
        std::lock_guard lock(mutex_);
        // ORDER BY airport = 'VQPR' sorts false before true, so those recordings come last, each
        // part in id order: ids 3 (VQPR), 5, 7 (VQPR) come out as 5, 3, 7.
        SqliteStatement query(db_,
            "SELECT recording_id, airport, ac_type, confidence, briefing_type, body, received_at "
            "FROM recordings WHERE participant_id = ?1 ORDER BY airport = 'VQPR', recording_id");
        query.bind(1, participant_id);
        while (query.step()) {
            RecordingRecord r;
            r.recording_id = query.integer(0).value_or(0);
            r.participant_id = participant_id;
            r.airport = query.text(1).value_or("");
            r.ac_type = query.text(2).value_or("");
            r.confidence = query.real(3).value_or(0);
            r.briefing_type = query.text(4).value_or("");
            r.body = query.text(5).value_or("");
            r.received_at = query.text(6).value_or("");
            stored.push_back(std::move(r));
        }
    }

    json recordings = json::array();
    // Parsed outside the lock. An unparsable body reports body_is_json false with empty series.
    // Quality is recomputed from the body here, not taken from the summary table.
    for (const auto& r : stored) {
        json body = json::parse(r.body, nullptr, false);
        const json& points = points_of(body);
        recordings.push_back({{"recording_id", r.recording_id},
                              {"airport", r.airport},
                              {"ac_type", r.ac_type},
                              {"confidence", r.confidence},
                              {"briefing_type", r.briefing_type},
                              {"received_at", r.received_at},
                              {"body_is_json", !body.is_discarded()},
                              {"quality", to_json(summarize_quality(points))},
                              {"series",
                               {{"t", series(points, "elapsed_time")},
                                {"altitude", series(points, "altitude")},
                                {"speed", series(points, "speed")},
                                {"vs", series(points, "vs")},
                                {"lat", series(points, "lat")},
                                {"lon", series(points, "lon")}}}});
    }
    return json{{"participant", answers}, {"recordings", recordings}};
}

// Returns the body byte for byte as stored. version is not selected, so it keeps its default of 1.
std::optional<RecordingRecord> ConsoleData::recording(long long recording_id) {
    std::lock_guard lock(mutex_);
    SqliteStatement query(db_,
        "SELECT participant_id, airport, ac_type, confidence, briefing_type, body, received_at "
        "FROM recordings WHERE recording_id = ?1");
    query.bind(1, recording_id);
    if (!query.step()) return std::nullopt;
    RecordingRecord r;
    r.recording_id = recording_id;
    r.participant_id = query.text(0).value_or("");
    r.airport = query.text(1).value_or("");
    r.ac_type = query.text(2).value_or("");
    r.confidence = query.real(3).value_or(0);
    r.briefing_type = query.text(4).value_or("");
    r.body = query.text(5).value_or("");
    r.received_at = query.text(6).value_or("");
    return r;
}

void ConsoleData::note_progress(const std::string& participant_id) {
    std::lock_guard lock(mutex_);
    // INSERT … SELECT writes only when the id exists in participants, so unknown ids leave no row,
    // and a later call replaces the earlier time.
    SqliteStatement write(db_,
        "INSERT OR REPLACE INTO console_progress (participant_id, last_progress_at) "
        "SELECT participant_id, ?2 FROM participants WHERE participant_id = ?1");
    write.bind(1, participant_id).bind(2, utc_now_iso());
    write.step();
}

std::optional<long long> ConsoleData::delete_participant(const std::string& participant_id) {
    // The store deletes first, so the pruning below sees the recordings already gone.
    auto removed = store_.delete_participant(participant_id);
    std::lock_guard lock(mutex_);
    // Removes every summary whose recording no longer exists, not only this participant's. The
    // progress row is deleted even when the store did not know the participant.
    db_.exec("DELETE FROM console_recording_summary WHERE recording_id NOT IN (SELECT recording_id FROM recordings);");
    SqliteStatement forget(db_, "DELETE FROM console_progress WHERE participant_id = ?1");
    forget.bind(1, participant_id);
    forget.step();
    return removed;
}

}  // namespace velkor::cloud

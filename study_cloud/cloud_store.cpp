#include "cloud_store.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace velkor::cloud {

namespace {

// Each entry moves the schema from version (index) to version (index + 1).
// Append new steps; never edit one that has shipped.
const char* const migrations[] = {
    R"sql(
    CREATE TABLE participants (
        participant_id     TEXT PRIMARY KEY,
        device_fingerprint TEXT NOT NULL UNIQUE,
        grp                TEXT NOT NULL,
        current_page       INTEGER NOT NULL DEFAULT 1,
        is_test            INTEGER NOT NULL DEFAULT 0,
        created_at         TEXT NOT NULL,
        consent_at         TEXT,
        pilot_certificate  TEXT,
        irl_hours          INTEGER,
        msfs_years         INTEGER,
        is_complete        INTEGER NOT NULL DEFAULT 0,
        completed_at       TEXT,
        email              TEXT,
        consent_voucher    INTEGER,
        consent_alpha_beta INTEGER
    );
    CREATE TABLE recordings (
        recording_id   INTEGER PRIMARY KEY AUTOINCREMENT,
        participant_id TEXT NOT NULL REFERENCES participants(participant_id),
        airport        TEXT NOT NULL,
        ac_type        TEXT NOT NULL,
        confidence     REAL NOT NULL,
        briefing_type  TEXT NOT NULL,
        body           TEXT NOT NULL,
        received_at    TEXT NOT NULL,
        UNIQUE (participant_id, airport)
    );
    )sql",
    // A participant may fly an approach more than once (a restart mid-study,
    // a recording recovered after a crash): each different recording is kept
    // as a further version.
    R"sql(
    CREATE TABLE recordings_v2 (
        recording_id   INTEGER PRIMARY KEY AUTOINCREMENT,
        participant_id TEXT NOT NULL REFERENCES participants(participant_id),
        airport        TEXT NOT NULL,
        version        INTEGER NOT NULL DEFAULT 1,
        ac_type        TEXT NOT NULL,
        confidence     REAL NOT NULL,
        briefing_type  TEXT NOT NULL,
        body           TEXT NOT NULL,
        received_at    TEXT NOT NULL,
        UNIQUE (participant_id, airport, version)
    );
    INSERT INTO recordings_v2 (recording_id, participant_id, airport, version, ac_type, confidence, briefing_type,
                               body, received_at)
        SELECT recording_id, participant_id, airport, 1, ac_type, confidence, briefing_type, body, received_at
        FROM recordings;
    DROP TABLE recordings;
    ALTER TABLE recordings_v2 RENAME TO recordings;
    )sql",
};
// The number of steps must equal schema_version, so adding a step without raising the version does
// not compile.
static_assert(std::size(migrations) == CloudStore::schema_version);

// The column order must match the indexes read_participant uses; changing one means changing the
// other.
const std::string participant_columns =
    "participant_id, device_fingerprint, grp, current_page, is_test, created_at, consent_at, "
    "pilot_certificate, irl_hours, msfs_years, is_complete, completed_at, email, consent_voucher, "
    "consent_alpha_beta";

// NULL stays nullopt; any nonzero integer reads as true.
std::optional<bool> optional_bool(const std::optional<long long>& value) {
    if (!value) return std::nullopt;
    return *value != 0;
}

// Required columns fall back to defaults on NULL, such as page 1 and not complete; optional
// columns keep NULL as nullopt.
ParticipantRecord read_participant(const SqliteStatement& row) {
    ParticipantRecord p;
    p.participant_id = row.text(0).value_or("");
    p.device_fingerprint = row.text(1).value_or("");
    p.group = row.text(2).value_or("");
    p.current_page = row.integer(3).value_or(1);
    p.is_test = row.integer(4).value_or(0) != 0;
    p.created_at = row.text(5).value_or("");
    p.consent_at = row.text(6);
    p.pilot_certificate = row.text(7);
    p.irl_hours = row.integer(8);
    p.msfs_years = row.integer(9);
    p.is_complete = row.integer(10).value_or(0) != 0;
    p.completed_at = row.text(11);
    p.email = row.text(12);
    p.consent_voucher = optional_bool(row.integer(13));
    p.consent_alpha_beta = optional_bool(row.integer(14));
    return p;
}

}  // namespace

// Rounds to whole milliseconds first: 1.0005 s becomes 1001 ms and prints as
// 1970-01-01T00:00:01.001Z. floor<days> places a time before 1970 on the previous day, not day
// zero.
std::string utc_iso(double epoch_seconds) {
    using namespace std::chrono;
    const auto t = sys_time<milliseconds>(milliseconds(static_cast<long long>(std::llround(epoch_seconds * 1000))));
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string utc_now_iso() {
    using namespace std::chrono;
    // Cut to whole milliseconds before converting to seconds, so rounding in utc_iso has no
    // fraction to change.
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    return utc_iso(static_cast<double>(now.time_since_epoch().count()) / 1000.0);
}

CloudStore::CloudStore(const std::filesystem::path& data_dir)
    : db_(data_dir / database_file_name) {
    // foreign_keys is set on each connection, and SQLite leaves it off otherwise; with it on, the
    // REFERENCES on recordings is enforced.
    db_.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    migrate();
}

void CloudStore::migrate() {
    long long version = 0;
    {
        // Finished before any step runs: an open statement would lock the tables a step drops.
        SqliteStatement read_version(db_, "PRAGMA user_version");
        read_version.step();
        version = read_version.integer(0).value_or(0);
    }
    // A database from a later schema is refused, not used.
    if (version > schema_version)
        throw std::runtime_error("the database has schema version " + std::to_string(version) +
                                 ", newer than this program knows (" + std::to_string(schema_version) +
                                 "); use a newer velkor-study-cloud");
    // Each step commits together with its user_version bump, so a failure leaves the database at
    // the last finished version; a new database runs both steps in turn.
    for (; version < schema_version; ++version) {
        // PRAGMA cannot take parameters; the version is our own number.
        db_.exec(std::string("BEGIN IMMEDIATE;") + migrations[version] +
                 "PRAGMA user_version=" + std::to_string(version + 1) + "; COMMIT;");
    }
}

std::optional<ParticipantRecord> CloudStore::find_where(const std::string& column, const std::string& value) {
    std::lock_guard lock(mutex_);
    // column is one of the two fixed names passed by find and find_by_fingerprint; only the value
    // comes from the caller, and it is bound.
    SqliteStatement query(db_, "SELECT " + participant_columns + " FROM participants WHERE " + column + " = ?1");
    query.bind(1, value);
    if (!query.step()) return std::nullopt;
    return read_participant(query);
}

std::optional<ParticipantRecord> CloudStore::find(const std::string& participant_id) {
    return find_where("participant_id", participant_id);
}

std::optional<ParticipantRecord> CloudStore::find_by_fingerprint(const std::string& fingerprint) {
    return find_where("device_fingerprint", fingerprint);
}

CreateOutcome CloudStore::create_participant(const std::string& participant_id, const std::string& group,
                                             const std::string& fingerprint) {
    // Both checks and the insert run under one lock, so no other call on this store registers
    // between them; the id check comes first.
    std::lock_guard lock(mutex_);
    {
        SqliteStatement taken(db_, "SELECT 1 FROM participants WHERE participant_id = ?1");
        taken.bind(1, participant_id);
        if (taken.step()) return CreateOutcome::id_taken;
    }
    {
        SqliteStatement taken(db_, "SELECT 1 FROM participants WHERE device_fingerprint = ?1");
        taken.bind(1, fingerprint);
        if (taken.step()) return CreateOutcome::device_taken;
    }
    SqliteStatement insert(db_,
        "INSERT INTO participants (participant_id, device_fingerprint, grp, created_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, participant_id).bind(2, fingerprint).bind(3, group).bind(4, utc_now_iso());
    insert.step();
    return CreateOutcome::created;
}

bool CloudStore::give_consent(const std::string& participant_id) {
    std::lock_guard lock(mutex_);
    // The first consent is the one that counts; a repeat keeps its time.
    SqliteStatement update(db_,
        "UPDATE participants SET consent_at = COALESCE(consent_at, ?2) WHERE participant_id = ?1 AND is_complete = 0");
    update.bind(1, participant_id).bind(2, utc_now_iso());
    update.step();
    return update.changes() > 0;
}

bool CloudStore::update_progress(const std::string& participant_id, long long page) {
    std::lock_guard lock(mutex_);
    // A completed participant matches no row, so changes() is 0, the same as for an unknown id.
    SqliteStatement update(db_, "UPDATE participants SET current_page = ?2 WHERE participant_id = ?1 AND is_complete = 0");
    update.bind(1, participant_id).bind(2, page);
    update.step();
    return update.changes() > 0;
}

bool CloudStore::update_info(const std::string& participant_id, const std::string& pilot_certificate,
                             long long irl_hours, long long msfs_years) {
    std::lock_guard lock(mutex_);
    SqliteStatement update(db_,
        "UPDATE participants SET pilot_certificate = ?2, irl_hours = ?3, msfs_years = ?4 WHERE participant_id = ?1 "
        "AND is_complete = 0");
    update.bind(1, participant_id).bind(2, pilot_certificate).bind(3, irl_hours).bind(4, msfs_years);
    update.step();
    return update.changes() > 0;
}

bool CloudStore::complete(const std::string& participant_id, const CompletionData& data) {
    std::lock_guard lock(mutex_);
    // Runs only while is_complete is 0, so the first completion's email and consents are never
    // overwritten; false covers both an unknown and an already completed id.
    SqliteStatement update(db_,
        "UPDATE participants SET is_complete = 1, completed_at = COALESCE(completed_at, ?2), email = ?3, "
        "consent_voucher = ?4, consent_alpha_beta = ?5 WHERE participant_id = ?1 AND is_complete = 0");
    update.bind(1, participant_id)
        .bind(2, utc_now_iso())
        .bind(3, data.email)
        .bind(4, static_cast<long long>(data.consent_voucher))
        .bind(5, static_cast<long long>(data.consent_alpha_beta));
    update.step();
    return update.changes() > 0;
}

// Unlike the other updates, this one also changes completed participants.
bool CloudStore::set_test_flag(const std::string& participant_id, bool is_test) {
    std::lock_guard lock(mutex_);
    SqliteStatement update(db_, "UPDATE participants SET is_test = ?2 WHERE participant_id = ?1");
    update.bind(1, participant_id).bind(2, static_cast<long long>(is_test));
    update.step();
    return update.changes() > 0;
}

SaveResult CloudStore::save_recording(const RecordingRecord& r) {
    std::lock_guard lock(mutex_);
    {
        SqliteStatement known(db_, "SELECT 1 FROM participants WHERE participant_id = ?1");
        known.bind(1, r.participant_id);
        // Checked first so an unknown id gets its own outcome before any insert is tried.
        if (!known.step()) return {SaveOutcome::unknown_participant};
    }
    {
        // The same bytes again are a re-send after a lost reply: stored once.
        SqliteStatement same(db_,
            "SELECT recording_id, version FROM recordings WHERE participant_id = ?1 AND airport = ?2 AND body = ?3");
        same.bind(1, r.participant_id).bind(2, r.airport).bind(3, r.body);
        if (same.step())
            return {SaveOutcome::already_exists, same.integer(0).value_or(0), same.integer(1).value_or(1)};
    }
    // The next version is one above the highest stored for this participant and airport: with 1
    // and 2 stored a new body gets 3, and with none, COALESCE gives 0 and the new body gets 1.
    long long version = 1;
    {
        SqliteStatement latest(db_,
            "SELECT COALESCE(MAX(version), 0) FROM recordings WHERE participant_id = ?1 AND airport = ?2");
        latest.bind(1, r.participant_id).bind(2, r.airport);
        if (latest.step()) version = latest.integer(0).value_or(0) + 1;
    }
    SqliteStatement insert(db_,
        "INSERT INTO recordings (participant_id, airport, version, ac_type, confidence, briefing_type, body, "
        "received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, r.participant_id).bind(2, r.airport).bind(3, version).bind(4, r.ac_type).bind(5, r.confidence)
        .bind(6, r.briefing_type).bind(7, r.body).bind(8, utc_now_iso());
    insert.step();
    // last_insert_id is the recording_id of this insert, read while the lock is still held.
    return {SaveOutcome::saved, db_.last_insert_id(), version};
}

std::optional<long long> CloudStore::delete_participant(const std::string& participant_id) {
    std::lock_guard lock(mutex_);
    // A withdrawal must not leave the answers or tracks readable in freed pages.
    db_.exec("PRAGMA secure_delete=ON; BEGIN IMMEDIATE;");
    try {
        // Recordings are deleted before the participant they reference, and both deletes sit
        // inside the one transaction begun above.
        SqliteStatement recordings(db_, "DELETE FROM recordings WHERE participant_id = ?1");
        recordings.bind(1, participant_id);
        recordings.step();
        long long removed = recordings.changes();
        SqliteStatement participant(db_, "DELETE FROM participants WHERE participant_id = ?1");
        participant.bind(1, participant_id);
        participant.step();
        // An unknown id rolls back, so nothing changes, and nullopt tells it apart from a
        // participant with zero recordings.
        if (participant.changes() == 0) {
            db_.exec("ROLLBACK;");
            return std::nullopt;
        }
        // The TRUNCATE checkpoint copies the committed deletion into the main file and empties the
        // WAL file.
        db_.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
        return removed;
    } catch (...) {
        // Any failure in the deletes rolls back the whole transaction, then the exception goes on
        // to the caller.
        db_.exec("ROLLBACK;");
        throw;
    }
}

std::vector<ParticipantRecord> CloudStore::participants() {
    std::lock_guard lock(mutex_);
    // Ordered by registration time, with the id deciding ties.
    SqliteStatement query(db_, "SELECT " + participant_columns + " FROM participants ORDER BY created_at, participant_id");
    std::vector<ParticipantRecord> out;
    while (query.step()) out.push_back(read_participant(query));
    return out;
}

std::vector<RecordingRecord> CloudStore::recordings() {
    std::lock_guard lock(mutex_);
    SqliteStatement query(db_,
        "SELECT recording_id, participant_id, airport, ac_type, confidence, briefing_type, body, received_at, "
        "version FROM recordings ORDER BY recording_id");
    std::vector<RecordingRecord> out;
    while (query.step()) {
        RecordingRecord r;
        r.recording_id = query.integer(0).value_or(0);
        r.participant_id = query.text(1).value_or("");
        r.airport = query.text(2).value_or("");
        r.ac_type = query.text(3).value_or("");
        r.confidence = query.real(4).value_or(0);
        r.briefing_type = query.text(5).value_or("");
        r.body = query.text(6).value_or("");
        r.received_at = query.text(7).value_or("");
        r.version = query.integer(8).value_or(1);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace velkor::cloud

#pragma once
// The study's durable records: participants and their recordings, in one
// SQLite file (WAL mode). The schema is created and migrated on open.
// All methods are safe to call from several threads.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_db.h"

namespace velkor::cloud {

struct ParticipantRecord {
    std::string participant_id;
    std::string device_fingerprint;
    std::string group;
    long long current_page = 1;
    bool is_test = false;
    std::string created_at;                    // times are UTC, ISO 8601
    std::optional<std::string> consent_at;
    std::optional<std::string> pilot_certificate;
    std::optional<long long> irl_hours;
    std::optional<long long> msfs_years;
    bool is_complete = false;
    std::optional<std::string> completed_at;
    std::optional<std::string> email;
    std::optional<bool> consent_voucher;
    std::optional<bool> consent_alpha_beta;
};

struct RecordingRecord {
    long long recording_id = 0;
    std::string participant_id;
    std::string airport;
    std::string ac_type;
    double confidence = 0;
    std::string briefing_type;
    std::string body;          // the request body exactly as received
    std::string received_at;
    long long version = 1;     // 1 for the first recording of a participant at an airport
};

struct CompletionData {
    std::optional<std::string> email;
    bool consent_voucher = false;
    bool consent_alpha_beta = false;
};

enum class CreateOutcome { created, id_taken, device_taken };
enum class SaveOutcome { saved, already_exists, unknown_participant };

struct SaveResult {
    SaveOutcome outcome;
    long long recording_id = 0;   // the new or the already stored recording
    long long version = 1;
};

class CloudStore {
public:
    static constexpr long long schema_version = 2;
    static constexpr const char* database_file_name = "velkor-study.sqlite3";

    // Opens data_dir/velkor-study.sqlite3, creating and migrating the schema.
    // Throws std::runtime_error when the file cannot be opened or was written
    // by a newer version of this program.
    explicit CloudStore(const std::filesystem::path& data_dir);

    std::optional<ParticipantRecord> find(const std::string& participant_id);
    std::optional<ParticipantRecord> find_by_fingerprint(const std::string& fingerprint);

    CreateOutcome create_participant(const std::string& participant_id, const std::string& group,
                                     const std::string& fingerprint);
    // These return false when no such participant exists or it has completed
    // the study (a completed record no longer changes).
    bool give_consent(const std::string& participant_id);
    bool update_progress(const std::string& participant_id, long long page);
    bool update_info(const std::string& participant_id, const std::string& pilot_certificate,
                     long long irl_hours, long long msfs_years);
    bool complete(const std::string& participant_id, const CompletionData& data);
    bool set_test_flag(const std::string& participant_id, bool is_test);

    // A recording byte for byte equal to one already stored for the
    // participant and airport is not stored again (already_exists); any other
    // is stored as the next version.
    SaveResult save_recording(const RecordingRecord& recording);

    // Removes a participant and every recording of theirs in one
    // transaction; returns how many recordings went, nullopt when unknown.
    std::optional<long long> delete_participant(const std::string& participant_id);

    std::vector<ParticipantRecord> participants();
    std::vector<RecordingRecord> recordings();

private:
    void migrate();
    std::optional<ParticipantRecord> find_where(const std::string& column, const std::string& value);

    std::mutex mutex_;
    SqliteDb db_;
};

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_now_iso();
// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, whole milliseconds).
std::string utc_iso(double epoch_seconds);

}  // namespace velkor::cloud

#pragma once
// What the researcher console shows, read from the study database: the
// overview of all participants and one participant with their recordings.
// Uses its own connection to the database file, and two tables of its own:
// per recording the point count and duration (so the overview never parses
// recordings again), and per participant the time of the last progress.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud_store.h"
#include "recording_quality.h"
#include "sqlite_db.h"

namespace velkor::cloud {

class ConsoleData {
public:
    // The store must already have opened (and so created) the database.
    ConsoleData(CloudStore& store, const std::filesystem::path& data_dir);

    // {"counts": {...}, "participants": [...]} for the overview table.
    nlohmann::json overview();
    // Answers and per recording the quality summary and the plotted series;
    // nullopt for an unknown participant.
    std::optional<nlohmann::json> participant(const std::string& participant_id);
    // One recording as stored (body as received); nullopt when unknown.
    std::optional<RecordingRecord> recording(long long recording_id);

    // A recording was stored just now with this body: keeps its summary so
    // the overview need not read it again.
    void note_recording(long long recording_id, const std::string& body);
    // A call of the participant's changed their progress just now.
    void note_progress(const std::string& participant_id);
    // Withdrawal: removes the participant and their recordings; returns the
    // number of recordings removed, nullopt when unknown.
    std::optional<long long> delete_participant(const std::string& participant_id);

private:
    struct Facts {
        long long points = 0;
        double duration_s = 0;
        std::string received_at;
    };
    Facts facts_for(long long recording_id);
    Facts keep_facts(long long recording_id, const QualitySummary& summary, const std::string& received_at);

    CloudStore& store_;
    std::mutex mutex_;
    SqliteDb db_;
};

}  // namespace velkor::cloud

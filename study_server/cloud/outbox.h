#pragma once
// The durable outbox: study data whose cloud call failed for a reason that
// may pass (no connection, time-out, 5xx, a reply that is not JSON) is kept
// as one file per call in TEMP_DIR/outbox and sent again by a background
// sender, oldest first. A flight recording is written here before its upload
// is tried, so a failed upload, a crash or a closed window loses nothing.
//
// Files: outbox/<id>.<call>.<participant>.json waiting to be sent,
// outbox/kept/ for calls the cloud service refused (left for the researcher),
// outbox/recovered/ for recording journals found at start-up.
//
// The sender thread owns the folder's contents while it sends; calls from
// the server thread and the sender never overlap (one lock around each
// cloud call), so a re-sent older page can never land after a newer one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "study_server/cloud/cloud_client.h"

namespace velkor {

struct OutboxTiming {
    std::chrono::milliseconds first_pause{60'000};             // after the first failed attempt
    std::chrono::milliseconds longest_pause{15 * 60 * 1000};   // the pause doubles up to this
};

inline constexpr const char* kSaveRecordingPath = "/api/save-flight-recording";

// True when the cloud service has the recording: it answered with a
// `recording_id`, or with a `detail` saying that it already exists.
bool recording_is_stored(const CloudReply& reply);

class Outbox {
public:
    Outbox(std::filesystem::path folder, const CloudClient& cloud, OutboxTiming timing = {});
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Starts the background sender, which makes a first pass at once.
    void start_sender();

    // Makes a study-data call now (logging "[API ERROR]" on failure); when it
    // fails for a reason that may pass, the call is queued before returning.
    CloudReply deliver(const std::string& path, const ordered_json& body);

    struct RecordingDelivery {
        CloudReply reply;
        bool kept_on_disk = false;  // the outbox holds (or held, until it was stored) the recording
    };
    // Uploads a recording: written to the outbox first, removed once stored,
    // queued when the failure may pass, kept aside when refused.
    RecordingDelivery deliver_recording(const ordered_json& payload);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path kept_folder() const { return folder_ / "kept"; }
    std::filesystem::path recovered_folder() const { return folder_ / "recovered"; }

    // Entry files in sending order / kept aside.
    std::vector<std::filesystem::path> waiting() const;
    std::vector<std::filesystem::path> kept() const;

private:
    struct EntryName;

    void run_sender();
    // Sends waiting entries until the queue is empty or an attempt fails for
    // a reason that may pass. Returns false in the latter case.
    bool send_pass();
    std::optional<std::filesystem::path> write_entry(const std::filesystem::path& dir, const std::string& path,
                                                     const ordered_json& body, bool retried,
                                                     const std::string& refusal);
    void keep_aside(const std::filesystem::path& entry_file, const std::string& path,
                    const std::string& participant, const std::string& reason);
    void drop_older_progress(const std::string& participant, const std::string& up_to_id);
    void retry_kept_after(const std::string& participant, const std::string& accepted_id);
    bool has_waiting_for(const std::string& participant) const;
    void note_queued();
    void note_cloud_answered();
    std::string next_id();

    std::filesystem::path folder_;
    const CloudClient& cloud_;
    OutboxTiming timing_;

    // Serialises every cloud call of study data and every change to the
    // folder between the server thread and the sender.
    mutable std::mutex send_mutex_;
    // Calls from the server thread waiting for send_mutex_: the sender lets
    // them go first so a participant never waits behind a long re-send.
    std::atomic<int> live_waiting_{0};
    unsigned counter_ = 0;

    std::mutex schedule_mutex_;
    std::condition_variable schedule_cv_;
    bool stop_ = false;
    bool queued_ = false;
    bool cloud_answered_ = false;  // a live call got through while entries waited
    std::thread sender_;
};

}  // namespace velkor

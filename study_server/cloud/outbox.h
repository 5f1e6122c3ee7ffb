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
// Calls of the server thread and of the sender never overlap on the wire,
// so a re-sent older page can never land after a newer one; but the server
// thread never waits for a re-send either: a live call made while the sender
// has a call on its way is queued behind it and answered as queued.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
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

// True only when the cloud service confirmed storing this recording: it
// answered with a `recording_id`. A reply saying that the participant's
// recording "already exists" is no such confirmation (the stored one may be
// another flight), so the outbox keeps that recording aside.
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
    // queued when the failure may pass, kept aside when refused. `journal`
    // names the recording journal the points came from; `on_kept` runs once
    // the entry is durably on disk (the journal is no longer needed then).
    RecordingDelivery deliver_recording(const ordered_json& payload, const std::string& journal = {},
                                        const std::function<void()>& on_kept = {});
    // Queues a recording without trying to send it now (a journal recovered
    // at start-up). Returns false when it could not be written.
    bool queue_recording(const ordered_json& payload, const std::string& journal);
    // True when an entry waiting or kept aside was made from the journal `key`.
    bool holds_journal(const std::string& key) const;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path kept_folder() const { return folder_ / "kept"; }
    std::filesystem::path recovered_folder() const { return folder_ / "recovered"; }

    // Entry files in sending order / kept aside.
    std::vector<std::filesystem::path> waiting() const;
    std::vector<std::filesystem::path> kept() const;

private:
    struct EntryName;
    enum class Sending { nobody, live, sender };

    void run_sender();
    void run_sender_rounds();
    // Sends one call with the lock released; no other call is sent meanwhile.
    CloudReply send_unlocked(std::unique_lock<std::mutex>& lock, Sending who, const std::string& path,
                             const ordered_json& body, bool quiet);
    CloudReply queue_behind_resend(const std::string& path, const ordered_json& body);
    // Sends waiting entries until the queue is empty or an attempt fails for
    // a reason that may pass. Returns false in the latter case.
    bool send_pass();
    std::optional<std::filesystem::path> write_entry(const std::filesystem::path& dir, const std::string& path,
                                                     const ordered_json& body, bool retried,
                                                     const std::string& refusal, const std::string& journal = {});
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

    // Guards the folder and `sending_`; never held across a network call.
    mutable std::mutex send_mutex_;
    std::condition_variable idle_cv_;  // `sending_` went back to nobody
    Sending sending_ = Sending::nobody;
    std::atomic<bool> stopping_{false};
    unsigned counter_ = 0;

    std::mutex schedule_mutex_;
    std::condition_variable schedule_cv_;
    bool stop_ = false;
    bool queued_ = false;
    bool cloud_answered_ = false;  // a live call got through while entries waited
    std::thread sender_;
};

}  // namespace velkor

#pragma once
// The study endpoints: participant entry, progress and admin, recording and
// simulator status. They own the one participant session and the admin flag
// and run on the server thread only; the outbox's sender runs beside them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "study_server/app/app_paths.h"
#include "study_server/cloud/cloud_client.h"
#include "study_server/cloud/outbox.h"
#include "study_server/study/recording_journal.h"
#include "study_server/app/settings.h"
#include "study_server/http/study_api.h"
#include "study_server/platform/study_clock.h"
#include "study_server/study/velkor_session.h"

namespace velkor {

// The signature of generate_multipage_html.
using DocumentBuilder = std::function<std::string(
    const std::string& participant_id, const std::string& group, int current_page, bool is_test,
    const std::string& briefing_type_1, const std::string& briefing_type_2, const std::string& lowi_images_json,
    const std::string& paro_images_json, const std::string& lowi_video, const std::string& paro_video)>;

// What tests replace; the defaults are what the application uses.
struct EndpointOptions {
    CloudTimeouts cloud_timeouts;
    OutboxTiming outbox_timing;
    std::shared_ptr<const Clock> clock;           // default: the system clock
    std::function<std::string()> fingerprint;     // default: get_device_fingerprint
    DocumentBuilder build_document;               // default: generate_multipage_html
    // After a wrong admin password: slows guessing down without bothering a person.
    std::chrono::milliseconds wrong_password_pause{500};
};

inline constexpr int kBriefingSeconds = 600;

class StudyEndpoints final : public StudyApi {
public:
    StudyEndpoints(const AppPaths& paths, const Settings& settings, EndpointOptions options = {});
    ~StudyEndpoints() override;
    StudyEndpoints(const StudyEndpoints&) = delete;
    StudyEndpoints& operator=(const StudyEndpoints&) = delete;

    HtmlPage serve_participant_ui() override;

    ordered_json sim_status() override;
    ordered_json session_data() override;
    ordered_json get_briefing_timer(const std::string& target) override;

    ordered_json start_briefing() override;
    ordered_json start_recording() override;
    ordered_json stop_recording() override;
    ordered_json submit_email(const nlohmann::json& body) override;
    ordered_json admin_login(const nlohmann::json& body) override;
    ordered_json toggle_test_mode(const nlohmann::json& body) override;
    ordered_json give_consent() override;
    ordered_json update_page(const nlohmann::json& body) override;
    ordered_json set_group_override(const nlohmann::json& body) override;
    ordered_json set_aircraft_type(const nlohmann::json& body) override;
    ordered_json submit_participant_info(const nlohmann::json& body) override;
    ordered_json start_briefing_timer(const nlohmann::json& body) override;
    ordered_json record_data_point(const nlohmann::json& body) override;
    ordered_json save_confidence(const nlohmann::json& body) override;
    ordered_json submit_completion(const nlohmann::json& body) override;

    // The session of this run, absent until the first document was served.
    const std::optional<VelkorSession>& session() const { return session_; }
    Outbox& outbox() { return *outbox_; }
    const std::filesystem::path& journal_path() const { return journal_.path(); }

private:
    VelkorSession& require_session();
    std::string build_document() const;
    std::string serve_already_completed_page(const std::string& participant_id) const;
    // Uploads approach n; logs the upload block and the outcome.
    void upload_flight_data(int approach);
    // A journal left by a run that ended mid-recording is queued for upload
    // (or kept aside when it cannot be read as a recording).
    void recover_journal();

    AppPaths paths_;
    Settings settings_;
    std::shared_ptr<const Clock> clock_;
    std::function<std::string()> fingerprint_;
    DocumentBuilder build_document_;
    std::chrono::milliseconds wrong_password_pause_;
    CloudClient cloud_;
    std::unique_ptr<Outbox> outbox_;
    RecordingJournal journal_;
    std::string journal_key_;  // of the recording the journal holds
    std::optional<VelkorSession> session_;
    bool admin_authenticated_ = false;
};

// The slide paths of one approach as the text of a JSON array:
// "/static/briefings/<prefix>-01.jpg" to "-10.jpg", separated by ", ".
std::string briefing_images_json(const std::string& prefix);

// "9.77 KB (10,000 bytes)" for 10000.
std::string payload_size_text(std::size_t bytes);

// The "/api/save-flight-recording" payload of one approach of the session.
struct UploadPayload {
    ordered_json body;
    std::string airport;
    std::string ac_type;
    ordered_json confidence;
    std::string briefing_type;
    bool ac_type_missing = false;
    bool confidence_missing = false;
    std::size_t points = 0;
};
UploadPayload build_upload_payload(const VelkorSession& session, int approach);

}  // namespace velkor

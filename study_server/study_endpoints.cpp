/*
 * Supplies the study server's StudyApi through make_study_endpoints, which returns an object whose
 * every route handler, page or JSON alike, throws std::runtime_error instead of producing a
 * result. A caller that routes any request into this object therefore gets an exception back,
 * whichever handler it reaches and whatever body it passes.
 */
#include "study_api.h"

#include <stdexcept>

namespace velkor {

namespace {

// Placeholder until the endpoints land: every call fails loudly.
class UnbuiltEndpoints final : public StudyApi {
    // Marked [[noreturn]] so that each override below can end in this call without a return
    // statement, even though every one of them declares a non-void result type.
    [[noreturn]] static void unbuilt() { throw std::runtime_error("study endpoints are not built yet"); }

public:
    HtmlPage serve_participant_ui() override { unbuilt(); }
    ordered_json sim_status() override { unbuilt(); }
    ordered_json session_data() override { unbuilt(); }
    ordered_json get_briefing_timer(const std::string&) override { unbuilt(); }
    ordered_json start_briefing() override { unbuilt(); }
    ordered_json start_recording() override { unbuilt(); }
    ordered_json stop_recording() override { unbuilt(); }
    ordered_json submit_email(const nlohmann::json&) override { unbuilt(); }
    ordered_json admin_login(const nlohmann::json&) override { unbuilt(); }
    ordered_json toggle_test_mode(const nlohmann::json&) override { unbuilt(); }
    ordered_json give_consent() override { unbuilt(); }
    ordered_json update_page(const nlohmann::json&) override { unbuilt(); }
    ordered_json set_group_override(const nlohmann::json&) override { unbuilt(); }
    ordered_json set_aircraft_type(const nlohmann::json&) override { unbuilt(); }
    ordered_json submit_participant_info(const nlohmann::json&) override { unbuilt(); }
    ordered_json start_briefing_timer(const nlohmann::json&) override { unbuilt(); }
    ordered_json record_data_point(const nlohmann::json&) override { unbuilt(); }
    ordered_json save_confidence(const nlohmann::json&) override { unbuilt(); }
    ordered_json submit_completion(const nlohmann::json&) override { unbuilt(); }
};

}  // namespace

// Each call gives the caller sole ownership of a new endpoints object; the same type comes back
// whatever paths and settings are passed in.
std::unique_ptr<StudyApi> make_study_endpoints(const AppPaths&, const Settings&) {
    return std::make_unique<UnbuiltEndpoints>();
}

}  // namespace velkor

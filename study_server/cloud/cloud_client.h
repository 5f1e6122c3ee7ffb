#pragma once
// The client of the study's cloud service: every call is a POST of one JSON
// object to DO_API_URL + path with the key in "X-API-Key". The key is never
// written to the log.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "study_server/cloud/cloud_transport.h"

namespace velkor {

using ordered_json = nlohmann::ordered_json;

// How one call ended. `may_pass` failures (no connection, time-out, 5xx,
// a reply that is not JSON) are worth sending again later; a refusal (4xx)
// is not. `queued` calls were not sent at all: the outbox holds them behind
// a re-send that was under way.
struct CloudReply {
    enum class Outcome { accepted, unreachable, server_error, not_json, refused, queued };
    Outcome outcome = Outcome::unreachable;
    int status = 0;                    // HTTP status, 0 when no reply came
    std::optional<ordered_json> body;  // decoded reply body, also of an error status
    std::string error;                 // what went wrong, for the log

    bool ok() const { return outcome == Outcome::accepted; }
    bool may_pass() const { return outcome != Outcome::accepted && outcome != Outcome::refused; }
    // The result as the callers see it: the decoded body of an accepted call.
    std::optional<ordered_json> result() const { return ok() ? body : std::nullopt; }
};

class CloudClient {
public:
    // https addresses are verified against the system's certificate
    // authorities, or only against those in `ca_cert_file` when one is given.
    CloudClient(std::string base_url, std::string api_key, CloudTimeouts timeouts = {},
                std::string ca_cert_file = {});

    // Sends the call once. A failure of any kind is logged as
    // "[API ERROR] <path>: <error text>" unless `quiet`.
    CloudReply send(const std::string& path, const ordered_json& body, bool quiet = false) const;

    // The decoded reply of a successful call, nothing on any failure.
    std::optional<ordered_json> api_request(const std::string& path, const ordered_json& body) const;

    std::optional<ordered_json> check_participation(const std::string& device_fingerprint) const;
    std::optional<ordered_json> create_participant(const std::string& participant_id, const std::string& group,
                                                   const std::string& device_fingerprint) const;
    std::optional<ordered_json> save_consent(const std::string& participant_id) const;
    std::optional<ordered_json> update_progress(const std::string& participant_id, const ordered_json& page) const;

    const std::string& base_url() const { return base_url_; }

private:
    std::string base_url_;
    std::string api_key_;
    CloudTimeouts timeouts_;
    std::string ca_cert_file_;
};

// Request bodies, members in the order the cloud service expects.
ordered_json create_participant_body(const std::string& participant_id, const std::string& group,
                                     const std::string& device_fingerprint);
ordered_json give_consent_body(const std::string& participant_id);
ordered_json update_progress_body(const std::string& participant_id, const ordered_json& page);

// The JSON text sent for a body: compact, non-ASCII characters escaped.
std::string cloud_body_text(const ordered_json& body);

}  // namespace velkor

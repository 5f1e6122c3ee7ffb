/*
 * Sends the study's calls to the cloud service and sorts their replies. Each named call builds its
 * body, api_request hands it to send, and send checks DO_API_URL, splits it into a host part and a
 * path prefix, posts through post_json and turns the answer into a CloudReply. The reply's outcome
 * says whether the call was accepted, refused or worth sending again. Callers of the named calls
 * see only the decoded body of an accepted call.
 */
#include "study_server/cloud/cloud_client.h"

#include "common/bounded_json.h"

#include "study_server/app/app_log.h"

namespace velkor {

namespace {

// Splits "https://host:port/prefix" into the part the HTTP client takes and a
// path prefix that goes in front of every call path.
void split_base_url(const std::string& base_url, std::string& scheme_host_port, std::string& prefix) {
    const auto scheme_end = base_url.find("://");
    // Without "://" the search starts at the beginning, so a bare "host/x" splits at its first
    // slash and is then rejected by usable_address.
    const auto path_start = base_url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    if (path_start == std::string::npos) {
        scheme_host_port = base_url;
        prefix.clear();
    } else {
        scheme_host_port = base_url.substr(0, path_start);
        prefix = base_url.substr(path_start);
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    }
}

std::string unusable_address_text(const std::string& base_url) {
    return "DO_API_URL '" + base_url + "' is not a usable address (scheme://host[:port])";
}

// "http://" or "https://" followed by a host.
bool usable_address(const std::string& scheme_host_port) {
    for (const std::string scheme : {"http://", "https://"}) {
        if (scheme_host_port.rfind(scheme, 0) == 0 && scheme_host_port.size() > scheme.size() &&
            scheme_host_port[scheme.size()] != ':')
            return true;
    }
    return false;
}

std::string shortened(const std::string& text, std::size_t limit = 300) {
    // A 500-character body becomes its first 300 characters plus "...", which keeps error log
    // lines short.
    return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

}  // namespace

CloudClient::CloudClient(std::string base_url, std::string api_key, CloudTimeouts timeouts, std::string ca_cert_file)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      timeouts_(timeouts),
      ca_cert_file_(std::move(ca_cert_file)) {}

std::string cloud_body_text(const ordered_json& body) {
    return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

CloudReply CloudClient::send(const std::string& path, const ordered_json& body, bool quiet) const {
    CloudReply reply;
    // Records the outcome and error on the shared reply and returns a copy of it, so a failure
    // after an answer arrived still carries its status and decoded body.
    auto fail = [&](CloudReply::Outcome outcome, std::string error) {
        reply.outcome = outcome;
        reply.error = std::move(error);
        if (!quiet) log_message("[API ERROR] " + path + ": " + reply.error);
        return reply;
    };

    if (base_url_.empty())
        return fail(CloudReply::Outcome::unreachable, "DO_API_URL is not set: add it to settings.json and restart");
    std::string scheme_host_port, prefix;
    split_base_url(base_url_, scheme_host_port, prefix);
    if (!usable_address(scheme_host_port))
        return fail(CloudReply::Outcome::unreachable, unusable_address_text(base_url_));
    const PostResult result = post_json(PostRequest{.scheme_host_port = scheme_host_port,
                                                    .path = prefix + path,
                                                    .api_key = api_key_,
                                                    .body = cloud_body_text(body),
                                                    .timeouts = timeouts_,
                                                    .ca_cert_file = ca_cert_file_});
    // When no answer came at all, the status stays 0 and the body stays empty.
    if (!result.answered) return fail(CloudReply::Outcome::unreachable, result.error);

    reply.status = result.status;
    // Parsed before the status check, so the JSON body of an error reply is kept for the caller; a
    // body that does not parse is dropped rather than kept as discarded.
    reply.body = velkor::parse_outside_json<ordered_json>(result.body);
    if (reply.body->is_discarded()) reply.body.reset();

    if (result.status < 200 || result.status > 299) {
        // Any status outside 2xx and below 500, 1xx and 3xx included, counts as a refusal, so
        // may_pass is false for it.
        const auto outcome =
            result.status >= 500 ? CloudReply::Outcome::server_error : CloudReply::Outcome::refused;
        return fail(outcome, "HTTP " + std::to_string(result.status) + ": " + shortened(result.body));
    }
    if (!reply.body)
        return fail(CloudReply::Outcome::not_json,
                    "reply is not JSON (HTTP " + std::to_string(result.status) + "): " + shortened(result.body));
    reply.outcome = CloudReply::Outcome::accepted;
    return reply;
}

std::optional<ordered_json> CloudClient::api_request(const std::string& path, const ordered_json& body) const {
    // Not quiet, so every failure of a named call is logged.
    return send(path, body).result();
}

ordered_json create_participant_body(const std::string& participant_id, const std::string& group,
                                     const std::string& device_fingerprint) {
    // ordered_json keeps insertion order, so the order of these assignments sets the member order
    // of the text that is sent.
    ordered_json body = ordered_json::object();
    body["participant_id"] = participant_id;
    body["group"] = group;
    body["device_fingerprint"] = device_fingerprint;
    return body;
}

ordered_json give_consent_body(const std::string& participant_id) {
    ordered_json body = ordered_json::object();
    body["participant_id"] = participant_id;
    return body;
}

ordered_json update_progress_body(const std::string& participant_id, const ordered_json& page) {
    ordered_json body = ordered_json::object();
    body["participant_id"] = participant_id;
    body["current_page"] = page;
    return body;
}

std::optional<ordered_json> CloudClient::check_participation(const std::string& device_fingerprint) const {
    ordered_json body = ordered_json::object();
    body["device_fingerprint"] = device_fingerprint;
    return api_request("/api/check-participation", body);
}

std::optional<ordered_json> CloudClient::create_participant(const std::string& participant_id,
                                                            const std::string& group,
                                                            const std::string& device_fingerprint) const {
    return api_request("/api/create-participant", create_participant_body(participant_id, group, device_fingerprint));
}

std::optional<ordered_json> CloudClient::save_consent(const std::string& participant_id) const {
    return api_request("/api/give-consent", give_consent_body(participant_id));
}

std::optional<ordered_json> CloudClient::update_progress(const std::string& participant_id,
                                                         const ordered_json& page) const {
    return api_request("/api/update-progress", update_progress_body(participant_id, page));
}

}  // namespace velkor

/*
 * Runs the study's HTTP service on httplib. Impl's constructor registers a pre-routing check, an
 * exception handler, a request logger, seven JSON POST routes and one video route. Before httplib
 * sees a request, a net::RequestIntake made in bind() gathers it whole and can answer 415 or 401
 * from the headers alone through refusal_before_body. run() hands each gathered request to eight
 * workers that call server.serve, and answers 503 once 64 are queued or being served. Each POST
 * handler checks its members with the helpers below, which throw BadRequest for a 400, then calls
 * CloudStore and turns the outcome into a Reply.
 */
#include "cloud_service.h"

#include "common/bounded_json.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api_key.h"
#include "common/log_escape.h"
#include "common/request_intake.h"
#include "listen_socket.h"

namespace velkor::cloud {

namespace {

using nlohmann::json;

// One limit used in three places: the server's payload length, the intake's body cap, and the
// default longest text that text_member accepts.
constexpr size_t max_body_bytes = 64 * 1024 * 1024;   // a long approach is a few MB
// Longest text accepted by id_member and one_of, counted in bytes of the UTF-8 text, so 128 ASCII
// characters or fewer multibyte ones.
constexpr size_t max_id_length = 128;

// Status and JSON body a handler returns; post() writes both into the httplib response, and a
// default Reply is 200 with a null body.
struct Reply {
    int status = 200;
    json body;
};

// A body the service cannot use; answered with 400 and this text as `detail`.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a reference into body, so the result is valid only while body lives; a missing member
// becomes a 400 that names it.
const json& member(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end()) throw BadRequest(std::string("missing member '") + name + "'");
    return *it;
}

// Only a JSON string passes: a number or null is refused, not converted. The limit counts bytes
// and defaults to max_body_bytes.
std::string text_member(const json& body, const char* name, size_t max_length = max_body_bytes) {
    const json& value = member(body, name);
    if (!value.is_string()) throw BadRequest(std::string("member '") + name + "' must be a text");
    auto text = value.get<std::string>();
    if (text.size() > max_length) throw BadRequest(std::string("member '") + name + "' is too long");
    return text;
}

// An identifier is a non-empty text of at most max_id_length bytes.
std::string id_member(const json& body, const char* name) {
    auto text = text_member(body, name, max_id_length);
    if (text.empty()) throw BadRequest(std::string("member '") + name + "' must not be empty");
    return text;
}

// null gives nullopt, but a missing member or a non-text value still throws, so the client must
// send the member even when it has no value.
std::optional<std::string> text_or_null_member(const json& body, const char* name) {
    if (member(body, name).is_null()) return std::nullopt;
    return text_member(body, name);
}

// Accepts an integer, or a float with no fractional part: 3.0 gives 3, while 3.5 and "3" are
// refused.
long long whole_member(const json& body, const char* name) {
    const json& value = member(body, name);
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
    }
    throw BadRequest(std::string("member '") + name + "' must be a whole number");
}

// Only JSON true or false; 0, 1 and "true" are refused.
bool bool_member(const json& body, const char* name) {
    const json& value = member(body, name);
    if (!value.is_boolean()) throw BadRequest(std::string("member '") + name + "' must be true or false");
    return value.get<bool>();
}

// Compares exactly, case included: with {"A", "B"} the text "a" fails and the detail reads must be
// one of "A", "B".
std::string one_of(const json& body, const char* name, std::initializer_list<const char*> allowed) {
    auto text = text_member(body, name, max_id_length);
    for (const char* a : allowed)
        if (text == a) return text;
    // Built only on failure; for {"LOWI", "VQPR"} the list reads "LOWI", "VQPR".
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string("\"") + a + "\"";
    throw BadRequest(std::string("member '") + name + "' must be one of " + list);
}

// 404 with success false, for an id the store does not hold.
Reply unknown_participant(const std::string& id) {
    return {404, {{"success", false}, {"detail", "participant " + id + " is not registered"}}};
}

// 409: the store refuses every change to a record once is_complete is set.
Reply completed_participant(const std::string& id) {
    return {409, {{"success", false},
                  {"detail", "participant " + id + " has completed the study; the record no longer changes"}}};
}

}  // namespace

// Requests are gathered whole before a worker takes them: a client sending
// slowly holds only its own connection, and one address only a few of them.
net::IntakeLimits intake_limits() {
    // bind() passes these to RequestIntake. max_body_bytes equals the server's payload limit, so a
    // body the intake accepts is not refused afterwards for its size.
    net::IntakeLimits limits;
    limits.deadline = std::chrono::seconds(10);
    limits.body_bytes_per_second = 64 * 1024;  // uploads over a slow line
    limits.max_body_bytes = max_body_bytes;
    limits.max_pending = 64;
    limits.max_pending_per_peer = 8;
    return limits;
}

// With 8 workers and a limit of 64 counting both queued and running requests, up to 56 requests
// can wait in the queue before new ones get 503.
constexpr int worker_count = 8;
constexpr int max_requests_in_service = 64;  // queued for a worker or being served

// State behind CloudService: the store, the options with the escaping log installed, the httplib
// server with its routes, and the intake that bind(), run() and stop() share.
struct CloudService::Impl {
    CloudStore& store;
    CloudServiceOptions options;
    net::GatheredServer server;
    // Guards intake and stop_requested, which bind(), run() and stop() may reach from different
    // threads.
    std::mutex intake_mutex;
    std::unique_ptr<net::RequestIntake> intake;  // from bind() on
    bool stop_requested = false;                 // guarded by intake_mutex
    // Raised on the intake's callback when a request is queued and lowered by the worker after
    // serve returns; run() reads it to decide on 503.
    std::atomic<int> in_service{0};

    Impl(CloudStore& s, CloudServiceOptions o) : store(s), options(std::move(o)) {
        // The default sink is set before the wrapper below, so escaping applies to it as much as
        // to a caller's sink.
        if (!options.log) {
            // Requests are served on several threads; one line at a time.
            options.log = [](const std::string& line) {
                static std::mutex mutex;
                std::lock_guard lock(mutex);
                // std::endl flushes, so each line reaches stdout as soon as it is written.
                std::cout << line << std::endl;
            };
        }
        // Paths and identifiers come from clients: one record per line, whatever they hold.
        options.log = [sink = std::move(options.log)](const std::string& line) { sink(log_escaped(line)); };
        // Same cap as the intake's, for requests the server reads itself.
        server.set_payload_max_length(max_body_bytes);
        server.set_socket_options(
            [](socket_t sock) { set_exclusive_listen_options(static_cast<std::intptr_t>(sock)); });
        // Before any body is read: a compressed body is refused (it could
        // inflate to hundreds of MB), and so is a call without the key.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Any Content-Encoding header is refused, whatever its value; only its presence is
            // checked.
            if (req.has_header("Content-Encoding")) {
                res.status = 415;
                res.set_content(json{{"detail", "compressed request bodies are not accepted; send the body uncompressed"}}.dump(),
                                "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Only paths that start with /api/ need the key; /static/videos/ and any added routes
            // outside /api/ are served without it.
            if (req.path.rfind("/api/", 0) == 0 && !keys_match(options.api_key, req.get_header_value("X-API-Key"))) {
                res.status = 401;
                res.set_content(json{{"detail", "missing or wrong X-API-Key; send the study's API key"}}.dump(),
                                "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Unhandled lets httplib route the request as usual.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Catches what escapes a handler other than BadRequest, which post() has already turned
        // into 400. The reason goes only to the log; the client gets a fixed 500 text.
        server.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            options.log("[ERROR] " + req.method + " " + req.path + ": " + what);
            res.status = 500;
            res.set_content(json{{"detail", "internal error; see the service's log"}}.dump(), "application/json");
        });
        // Paths and status only: bodies hold personal data and the key.
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            options.log("[REQUEST] " + req.method + " " + req.path + " " + std::to_string(res.status));
        });

        // Every /api/ route is a POST taking one JSON object. save-flight-recording also gets the
        // raw body text, so the store keeps the bytes as received.
        post("/api/check-participation", [this](const json& b) { return check_participation(b); });
        post("/api/create-participant", [this](const json& b) { return create_participant(b); });
        post("/api/give-consent", [this](const json& b) { return give_consent(b); });
        post("/api/update-progress", [this](const json& b) { return update_progress(b); });
        post("/api/update-participant-info", [this](const json& b) { return update_participant_info(b); });
        post("/api/complete-study-submission", [this](const json& b) { return complete_study(b); });
        post("/api/save-flight-recording",
             [this](const json& b, const std::string& raw) { return save_recording(b, raw); });

        // The regex admits only vid01.mov and vid02.mov, so matches[1] is always one of those two
        // names.
        server.Get(R"(/static/videos/(vid0[12]\.mov))",
                   [this](const httplib::Request& req, httplib::Response& res) { serve_video(req, res); });
        // Caller routes are registered after the built-in ones and pass the same key check when
        // they lie under /api/.
        if (options.add_routes) options.add_routes(server);
    }

    // Checked on the headers alone, so that no body is read for a call
    // without the key and none is inflated. The same checks run again
    // before routing, for requests that reach the server another way.
    std::string refusal_before_body(std::string_view head) {
        // Returns an empty string when the request may go on; otherwise a complete HTTP response
        // to send as it is, with Connection: close.
        int status = 0;
        std::string detail;
        // Same order as the pre-routing handler: a compressed body gets 415 even when the key is
        // also wrong.
        if (!net::header_value(head, "Content-Encoding").empty()) {
            status = 415;
            detail = "compressed request bodies are not accepted; send the body uncompressed";
        } else if (net::request_target(head).rfind("/api/", 0) == 0 &&
                   !keys_match(options.api_key, std::string(net::header_value(head, "X-API-Key")))) {
            status = 401;
            detail = "missing or wrong X-API-Key; send the study's API key";
        }
        if (status == 0) return {};
        // The method is the text before the first space, e.g. POST for "POST /api/give-consent
        // HTTP/1.1", logged in the same form as the server's own request lines.
        const std::string_view line = head.substr(0, head.find(' '));
        options.log("[REQUEST] " + std::string(line) + " " + std::string(net::request_target(head)) + " " +
                    std::to_string(status));
        const std::string body = json{{"detail", detail}}.dump();
        // Only 401 and 415 reach here, so the reason phrase is one of those two; Content-Length is
        // the byte count of the dumped body.
        return "HTTP/1.1 " + std::to_string(status) + (status == 401 ? " Unauthorized" : " Unsupported Media Type") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // Adapts a handler that does not need the raw body to the two-argument form.
    void post(const std::string& path, std::function<Reply(const json&)> handler) {
        post(path, [handler](const json& body, const std::string&) { return handler(body); });
    }

    // Every POST route is wrapped here: key check, JSON parse, object check, then the handler,
    // with BadRequest mapped to 400; other exceptions go on to the server's exception handler.
    void post(const std::string& path, std::function<Reply(const json&, const std::string&)> handler) {
        server.Post(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            // A third key check, for requests that reach the route by neither earlier path; the
            // body is not parsed when it fails.
            if (!keys_match(options.api_key, req.get_header_value("X-API-Key"))) {
                reply = {401, {{"detail", "missing or wrong X-API-Key; send the study's API key"}}};
            } else {
                std::string error;
                // A failed parse comes back as a discarded value, with the reason written into
                // error.
                json body = velkor::parse_outside_json(req.body, &error);
                if (body.is_discarded()) {
                    reply = {400, {{"detail", "the body is not JSON (" + error + "); send one JSON object"}}};
                } else if (!body.is_object()) {
                    reply = {400, {{"detail", "the body must be a JSON object"}}};
                } else {
                    try {
                        reply = handler(body, req.body);
                    } catch (const BadRequest& e) {
                        reply = {400, {{"detail", e.what()}}};
                    }
                }
            }
            res.status = reply.status;
            // A detail may quote the body, which need not be UTF-8.
            res.set_content(reply.body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
        });
    }

    // Why a change to a participant's record was not made.
    Reply unchanged(const std::string& id) {
        // A failed update means either an unknown id or a completed participant; reading the
        // record again chooses between 409 and 404.
        const auto stored = store.find(id);
        return stored && stored->is_complete ? completed_participant(id) : unknown_participant(id);
    }

    Reply check_participation(const json& body) {
        // An unknown device gets 200 with exists false, not a 404.
        auto participant = store.find_by_fingerprint(id_member(body, "device_fingerprint"));
        if (!participant) return {200, {{"exists", false}, {"is_complete", false}}};
        return {200,
                {{"exists", true},
                 {"is_complete", participant->is_complete},
                 {"participant_id", participant->participant_id},
                 {"group", participant->group},
                 {"current_page", participant->current_page},
                 {"is_test", participant->is_test}}};
    }

    Reply create_participant(const json& body) {
        auto id = id_member(body, "participant_id");
        auto group = one_of(body, "group", {"A", "B"});
        auto fingerprint = id_member(body, "device_fingerprint");
        // The store checks the id before the device, so a repeat of the same registration always
        // comes back as id_taken.
        switch (store.create_participant(id, group, fingerprint)) {
            case CreateOutcome::created:
                options.log("[NEW] Participant " + id + " (group " + group + ")");
                return {200, {{"success", true}, {"participant_id", id}}};
            case CreateOutcome::id_taken: {
                // The same registration again is a re-send after a lost reply;
                // success false would make the device give up its own record.
                const auto stored = store.find(id);
                // Success again only when both the fingerprint and the group match the stored
                // record; the same id with another device or group is refused.
                if (stored && stored->device_fingerprint == fingerprint && stored->group == group)
                    return {200, {{"success", true}, {"participant_id", id}}};
                return {200, {{"success", false}, {"detail", "participant " + id + " already exists"}}};
            }
            case CreateOutcome::device_taken:
                return {200, {{"success", false}, {"detail", "this device is already registered for another participant"}}};
        }
        // Reached only for a CreateOutcome value the switch does not list.
        return {500, {{"detail", "unexpected outcome"}}};
    }

    Reply give_consent(const json& body) {
        auto id = id_member(body, "participant_id");
        if (!store.give_consent(id)) return unchanged(id);
        // After a successful update the record exists; consent_at stays the first consent's time,
        // which the store keeps on repeats.
        return {200, {{"success", true}, {"consent_at", store.find(id)->consent_at.value_or("")}}};
    }

    Reply update_progress(const json& body) {
        auto id = id_member(body, "participant_id");
        // Any whole number is stored; no page range is checked here.
        auto page = whole_member(body, "current_page");
        if (!store.update_progress(id, page)) return unchanged(id);
        // Echoes the page as parsed, so 4.0 in the body comes back as 4.
        return {200, {{"success", true}, {"current_page", page}}};
    }

    Reply update_participant_info(const json& body) {
        auto id = id_member(body, "participant_id");
        // The certificate may hold up to 1024 bytes; hours and years may be any whole numbers,
        // negative included.
        auto certificate = text_member(body, "pilot_certificate", 1024);
        auto hours = whole_member(body, "irl_hours");
        auto years = whole_member(body, "msfs_years");
        if (!store.update_info(id, certificate, hours, years)) return unchanged(id);
        return {200, {{"success", true}}};
    }

    Reply complete_study(const json& body) {
        auto id = id_member(body, "participant_id");
        CompletionData data;
        // email must be present, as text or null; both consents must be booleans.
        data.email = text_or_null_member(body, "email");
        data.consent_voucher = bool_member(body, "consent_voucher");
        data.consent_alpha_beta = bool_member(body, "consent_alpha_beta");
        if (!store.complete(id, data)) {
            // The same completion again (a re-send after a lost reply) is
            // answered as before; a different one must not replace the first.
            const auto stored = store.find(id);
            // A repeat counts only when email and both consents all equal the stored values; any
            // difference is answered 409 through unchanged().
            if (stored && stored->is_complete && stored->email == data.email &&
                stored->consent_voucher == data.consent_voucher &&
                stored->consent_alpha_beta == data.consent_alpha_beta)
                return {200, {{"success", true}}};
            return unchanged(id);
        }
        options.log("[COMPLETE] Participant " + id);
        return {200, {{"success", true}}};
    }

    // The body's shape is checked only down to each point being an object; the members of the
    // points are not checked here.
    Reply save_recording(const json& body, const std::string& raw) {
        RecordingRecord r;
        r.participant_id = id_member(body, "participant_id");
        r.airport = one_of(body, "airport", {"LOWI", "VQPR"});
        r.ac_type = text_member(body, "ac_type", 1024);
        const json& confidence = member(body, "confidence");
        // is_number accepts integers and floats; an integer 7 is stored as 7.0.
        if (!confidence.is_number()) throw BadRequest("member 'confidence' must be a number");
        r.confidence = confidence.get<double>();
        r.briefing_type = one_of(body, "briefing_type", {"VID", "PDF"});
        const json& flight_data = member(body, "flight_data");
        if (!flight_data.is_object()) throw BadRequest("member 'flight_data' must be an object");
        const json& points = member(flight_data, "points");
        if (!points.is_array()) throw BadRequest("member 'flight_data.points' must be an array");
        for (const json& point : points)
            if (!point.is_object()) throw BadRequest("every element of 'flight_data.points' must be an object");
        // The raw text, not body dumped again, is what the store compares and keeps, so a re-send
        // with the same bytes is recognized.
        r.body = raw;

        SaveResult saved = store.save_recording(r);
        switch (saved.outcome) {
            case SaveOutcome::saved: {
                options.log("[RECORDING] " + r.participant_id + " " + r.airport + ": " +
                            std::to_string(points.size()) + " points, id " + std::to_string(saved.recording_id) +
                            ", version " + std::to_string(saved.version));
                json reply = {{"success", true}, {"recording_id", saved.recording_id}, {"version", saved.version}};
                // Version 1 gets no note; a third body for LOWI gets "stored as version 3 of the
                // LOWI recording of participant …".
                if (saved.version > 1)
                    reply["detail"] = "stored as version " + std::to_string(saved.version) + " of the " + r.airport +
                                      " recording of participant " + r.participant_id +
                                      "; the earlier version(s) are kept";
                return {200, reply};
            }
            case SaveOutcome::already_exists:
                // 2xx on purpose: a client re-sending after a lost reply learns
                // that its recording is safe and can stop re-sending.
                return {200,
                        {{"success", false},
                         {"detail", "recording for participant " + r.participant_id + " at " + r.airport +
                                        " already exists"},
                         {"existing_recording_id", saved.recording_id}}};
            // Maps the store's unknown participant to the same 404 as the other calls.
            case SaveOutcome::unknown_participant:
                return unknown_participant(r.participant_id);
        }
        // Reached only for a SaveOutcome value the switch does not list.
        return {500, {{"detail", "unexpected outcome"}}};
    }

    void serve_video(const httplib::Request& req, httplib::Response& res) {
        std::filesystem::path file = options.media_dir / req.matches[1].str();
        std::error_code ec;
        // A failed size or a failed open both lead to the 404 below.
        auto size = std::filesystem::file_size(file, ec);
        // The stream is shared with the provider lambda, so it outlives this handler while httplib
        // sends the content.
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (ec || !*in) {
            options.log("[WARNING] video missing: put " + req.matches[1].str() + " into " + options.media_dir.string());
            res.status = 404;
            res.set_content("video not found", "text/plain");
            return;
        }
        // The status is left to the server, which answers 206 for a range.
        res.set_content_provider(static_cast<size_t>(size), "video/quicktime",
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     char buffer[64 * 1024];
                                     // clear() drops eof or fail left by an earlier read, since
                                     // seekg does nothing on a stream in a failed state and
                                     // httplib may ask for ranges in any order.
                                     in->clear();
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     // At most 64 KiB per call; httplib calls the provider again
                                     // with the next offset until the length is sent.
                                     auto n = in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer))).gcount();
                                     // false ends the response when nothing more can be read.
                                     if (n <= 0) return false;
                                     return sink.write(buffer, static_cast<size_t>(n));
                                 });
    }
};

CloudService::CloudService(CloudStore& store, CloudServiceOptions options)
    : impl_(std::make_unique<Impl>(store, std::move(options))) {}

CloudService::~CloudService() = default;

int CloudService::bind(const std::string& host, int port) {
    // Port 0 lets httplib pick and returns the chosen port; otherwise the requested port on
    // success, or -1 on failure.
    int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
    if (bound < 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                 "; is another program using that port?");
    // The intake reads from the listening socket and refuses requests from their headers through
    // refusal_before_body.
    std::lock_guard lock(impl_->intake_mutex);
    impl_->intake = std::make_unique<net::RequestIntake>(
        impl_->server.listening_socket(), intake_limits(),
        [impl = impl_.get()](std::string_view head) { return impl->refusal_before_body(head); });
    // A stop() that came before bind() found no intake to stop; it is applied now, so the new
    // intake starts stopped.
    if (impl_->stop_requested) impl_->intake->stop();
    return bound;
}

bool CloudService::run() {
    // The pointer is read under the lock; without bind() there is no intake and run() returns
    // false.
    net::RequestIntake* intake = nullptr;
    {
        std::lock_guard lock(impl_->intake_mutex);
        intake = impl_->intake.get();
    }
    if (!intake) return false;
    Impl* impl = impl_.get();
    {
        httplib::ThreadPool workers(worker_count);
        intake->run([impl, &workers](net::GatheredRequest&& request) {
            // Over the limit, the request gets a fixed 503 and its connection is closed without
            // httplib parsing it.
            if (impl->in_service >= max_requests_in_service) {
                static constexpr std::string_view busy =
                    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n";
                net::send_some(request.socket, busy.data(), busy.size(), 0);
                net::close_connection(request.socket);
                return;
            }
            ++impl->in_service;
            // Held through a shared_ptr so the queued task carries it by a copyable handle.
            auto shared = std::make_shared<net::GatheredRequest>(std::move(request));
            workers.enqueue([impl, shared] {
                impl->server.serve(std::move(*shared));
                --impl->in_service;
            });
        });
        // After intake->run returns, shutdown waits for queued and running requests before the
        // pool is destroyed.
        workers.shutdown();
    }
    // The listener is closed only after every worker has finished.
    impl_->server.close_listener();
    return true;
}

void CloudService::stop() {
    std::lock_guard lock(impl_->intake_mutex);
    impl_->stop_requested = true;
    // Before bind() only the flag is set, and bind() applies it.
    if (impl_->intake) impl_->intake->stop();
}

}  // namespace velkor::cloud

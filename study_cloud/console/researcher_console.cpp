/*
 * Serves the researcher console on an httplib server. add_routes maps the /researcher/ paths to
 * fixed pages, to JSON calls answered from ConsoleData and to downloads, and adds a post-routing
 * hook that notes participant progress from successful study API POSTs. Sign-in checks the
 * password in ConsoleOptions and keeps each session in a mutex-guarded map, keyed by the SHA-256
 * digest of a random cookie token, with its last-use time. Data calls first pass refuse_foreign,
 * which compares Origin and Sec-Fetch-Site with the console's own origin, and then
 * refuse_without_session. Separate mutexes serialise password checks and appends to
 * withdrawals.log.
 */
#include "researcher_console.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "cloud_export.h"
#include "console_files.h"
#include "recording_files.h"
#include "zip_writer.h"

namespace velkor::cloud {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* cookie_name = "velkor_console";
constexpr size_t max_password_length = 1024;

// Writes two lower-case hex digits per byte, high nibble first: byte 0x3c becomes "3c".
std::string hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

// 32 random bytes give a 64-character token. If the random source fails, this throws rather than
// returning a token.
std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random source failed");
    return hex(bytes, sizeof bytes);
}

// Sessions are looked up by a digest of the token, so a lookup's timing
// says nothing about the tokens held.
std::string token_key(const std::string& token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    return hex(digest, sizeof digest);
}

// Splits the Cookie header at ';', drops leading spaces and returns the value of the first part
// starting with name=. For "a=1; velkor_console=abc" it returns "abc". No match gives an empty
// string, which signed_in treats as signed out.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    std::string header = req.get_header_value("Cookie");
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// Decided by the X-Forwarded-Proto header alone; a request without it counts as plain http.
bool through_tls_proxy(const httplib::Request& req) {
    return req.get_header_value("X-Forwarded-Proto") == "https";
}

std::string own_origin(const httplib::Request& req) {
    std::string host = req.get_header_value("X-Forwarded-Host");
    if (host.empty()) host = req.get_header_value("Host");
    return std::string(through_tls_proxy(req) ? "https" : "http") + "://" + host;
}

void no_store(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}

void send_page(httplib::Response& res, std::string_view html, int status = 200) {
    no_store(res);
    // Scripts and styles only from our own files; no frames around the console.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                   "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    res.set_header("X-Frame-Options", "DENY");
    // "no-referrer" would make the browser send "Origin: null" with the forms.
    res.set_header("Referrer-Policy", "same-origin");
    res.status = status;
    res.set_content(std::string(html), "text/html; charset=utf-8");
}

void send_json(httplib::Response& res, int status, const json& body) {
    no_store(res);
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void redirect(httplib::Response& res, const std::string& to) {
    no_store(res);
    // 303 makes the browser follow with a GET, so reloading after signing in or out does not
    // resend the form.
    res.status = 303;
    res.set_header("Location", to);
}

// The sign-in page with a notice in its message slot (fixed texts only).
std::string sign_in_page(const std::string& message) {
    std::string html(console_files::sign_in_html);
    const std::string slot = "<!--MESSAGE-->";
    // Only the first slot is replaced; a template without the slot is returned unchanged.
    if (auto at = html.find(slot); at != std::string::npos) html.replace(at, slot.size(), message);
    return html;
}

}  // namespace

struct ResearcherConsole::Sessions {
    std::mutex mutex;
    // Entries leave the map in three places: on an expired lookup, on sign-out, and in the sweep
    // each successful sign-in runs.
    std::map<std::string, Clock::time_point> last_use;   // by token_key
};

ResearcherConsole::ResearcherConsole(CloudStore& store, ConsoleOptions options)
    : store_(store), options_(std::move(options)), data_(store, options_.data_dir),
      sessions_(std::make_unique<Sessions>()) {
    // The default log guards std::cout with its own mutex so that lines written from concurrent
    // handlers do not interleave.
    if (!options_.log) {
        options_.log = [](const std::string& line) {
            static std::mutex mutex;
            std::lock_guard lock(mutex);
            std::cout << line << std::endl;
        };
    }
    // Zips left by a run that ended mid-download.
    std::error_code ec;
    // The error_code overload keeps a missing or unremovable directory from throwing at startup.
    fs::remove_all(options_.data_dir / "console-tmp", ec);
}

ResearcherConsole::~ResearcherConsole() = default;

bool ResearcherConsole::signed_in(const httplib::Request& req) {
    std::string token = cookie_value(req, cookie_name);
    if (token.empty()) return false;
    std::lock_guard lock(sessions_->mutex);
    auto it = sessions_->last_use.find(token_key(token));
    if (it == sessions_->last_use.end()) return false;
    auto now = Clock::now();
    // Idle time is measured from the last successful check, so every console request extends the
    // session. With the default limit of 8 hours, a session unused for 9 hours is erased here and
    // the request is refused.
    if (now - it->second > options_.idle_session_limit) {
        sessions_->last_use.erase(it);
        return false;
    }
    it->second = now;
    return true;
}

bool ResearcherConsole::refuse_foreign(const httplib::Request& req, httplib::Response& res, bool state_changing) {
    std::string origin = req.get_header_value("Origin");
    std::string site = req.get_header_value("Sec-Fetch-Site");
    // Origin must equal own_origin when present. Sec-Fetch-Site must be same-origin, except that
    // "none" (a typed address or bookmark) is accepted for reads only. A GET carrying neither
    // header passes; a POST without Origin passes only when Sec-Fetch-Site says same-origin.
    bool foreign = (!origin.empty() && origin != own_origin(req)) ||
                   (!site.empty() && site != "same-origin" && !(site == "none" && !state_changing));
    // A change needs proof of where it came from: browsers send Origin on every POST.
    if (state_changing && origin.empty() && site != "same-origin") foreign = true;
    if (!foreign) return false;
    options_.log("[CONSOLE] Refused " + req.method + " " + req.path + " from another origin (" +
                 (origin.empty() ? "no Origin" : origin) + ")");
    send_json(res, 403, {{"detail", "the console answers only its own pages; open it at " + own_origin(req) + "/researcher/"}});
    return true;
}

bool ResearcherConsole::refuse_without_session(const httplib::Request& req, httplib::Response& res) {
    if (signed_in(req)) return false;
    // API calls get a JSON 401, while page routes redirect to sign-in instead.
    send_json(res, 401, {{"detail", "sign in at /researcher/ first"}});
    return true;
}

void ResearcherConsole::sign_in(const httplib::Request& req, httplib::Response& res) {
    // The origin check runs first, so a form posted from another site is refused without being
    // hashed or paused.
    if (refuse_foreign(req, res, true)) return;
    std::string password;
    if (req.has_param("password")) password = req.get_param_value("password");
    bool right = false;
    {
        // One attempt at a time, each wrong one followed by a pause: guessing
        // stays slow however many connections a guesser opens.
        std::lock_guard lock(sign_in_mutex_);
        // A password longer than 1024 characters is refused without hashing, but it still waits
        // out the pause while holding the lock.
        right = password.size() <= max_password_length && options_.password.matches(password);
        if (!right) std::this_thread::sleep_for(options_.failed_sign_in_pause);
    }
    if (!right) {
        options_.log("[CONSOLE] Sign-in refused: wrong password (from " + req.remote_addr + ")");
        send_page(res, sign_in_page("<p class=\"notice error\" role=\"alert\">Wrong password. Try again.</p>"), 401);
        return;
    }
    std::string token = random_token();
    {
        std::lock_guard lock(sessions_->mutex);
        auto now = Clock::now();
        // Each sign-in also sweeps out sessions idle past the limit, so sessions that are never
        // looked up again do not pile up.
        std::erase_if(sessions_->last_use,
                      [&](const auto& entry) { return now - entry.second > options_.idle_session_limit; });
        // Only the digest is kept here; the token itself lives only in the cookie.
        sessions_->last_use[token_key(token)] = now;
    }
    // Path limits the cookie to console routes, HttpOnly hides it from page scripts, and
    // SameSite=Strict keeps it off requests started by other sites.
    std::string cookie = std::string(cookie_name) + "=" + token + "; Path=/researcher/; HttpOnly; SameSite=Strict";
    // Secure is added only when the proxy reports https, since a browser on plain http would not
    // return a Secure cookie and the session would never arrive.
    if (through_tls_proxy(req)) cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
    options_.log("[CONSOLE] Researcher signed in (from " + req.remote_addr + ")");
    redirect(res, "/researcher/");
}

void ResearcherConsole::sign_out(const httplib::Request& req, httplib::Response& res) {
    if (refuse_foreign(req, res, true)) return;
    std::string token = cookie_value(req, cookie_name);
    if (!token.empty()) {
        std::lock_guard lock(sessions_->mutex);
        // Erasing an unknown or already expired digest does nothing, so signing out twice only
        // clears the cookie again.
        sessions_->last_use.erase(token_key(token));
    }
    // The same name and Path with Max-Age=0 make the browser drop the cookie it holds.
    std::string cookie = std::string(cookie_name) + "=; Path=/researcher/; HttpOnly; SameSite=Strict; Max-Age=0";
    if (through_tls_proxy(req)) cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
    options_.log("[CONSOLE] Researcher signed out");
    redirect(res, "/researcher/");
}

void ResearcherConsole::delete_participant(const httplib::Request& req, httplib::Response& res) {
    if (refuse_foreign(req, res, true) || refuse_without_session(req, res)) return;
    std::string id = req.matches[1].str();
    auto removed = data_.delete_participant(id);
    // No value means the participant was not found; a count means the deletion took place.
    if (!removed) {
        send_json(res, 404, {{"detail", "participant " + id + " is not registered (already deleted?)"}});
        return;
    }
    // Who and when only: nothing of the deleted data stays behind.
    std::string line = "[WITHDRAWN] " + utc_now_iso() + " participant " + id + " deleted with " +
                       std::to_string(*removed) + " recording(s) by the researcher console";
    options_.log(line);
    {
        std::lock_guard lock(withdrawal_log_mutex_);
        // Opened in append mode for each withdrawal, under its own mutex, so concurrent deletions
        // write whole lines. A failed write is only logged, and the 200 answer still goes out.
        std::ofstream log(options_.data_dir / "withdrawals.log", std::ios::app);
        log << line << '\n';
        if (!log) options_.log("[ERROR] cannot append to " + (options_.data_dir / "withdrawals.log").string());
    }
    send_json(res, 200, {{"success", true}, {"participant_id", id}, {"recordings_deleted", *removed}});
}

void ResearcherConsole::download(const httplib::Request& req, httplib::Response& res) {
    if (refuse_foreign(req, res, false) || refuse_without_session(req, res)) return;
    long long id = 0;
    try {
        // The route admits only digits, so stoll fails only on a number beyond long long. That
        // case is answered like an unknown id.
        id = std::stoll(req.matches[1].str());
    } catch (const std::exception&) {
        send_json(res, 404, {{"detail", "no such recording"}});
        return;
    }
    auto recording = data_.recording(id);
    if (!recording) {
        send_json(res, 404, {{"detail", "no such recording"}});
        return;
    }
    const std::string kind = req.matches[2].str();
    std::string stem = recording_file_stem(*recording);
    no_store(res);
    res.set_header("Content-Disposition", "attachment; filename=\"" + stem + "." + kind + "\"");
    // The route pattern limits kind to csv, gpx or json; json returns the stored body unchanged.
    if (kind == "csv")
        res.set_content(recording_csv(*recording), "text/csv; charset=utf-8");
    else if (kind == "gpx")
        res.set_content(recording_gpx(*recording), "application/gpx+xml");
    else
        res.set_content(recording->body, "application/json");
}

void ResearcherConsole::export_zip(const httplib::Request& req, httplib::Response& res) {
    if (refuse_foreign(req, res, false) || refuse_without_session(req, res)) return;
    // Each export gets a fresh directory named by 16 hex characters (8 random bytes), so
    // concurrent exports do not share files.
    fs::path work = options_.data_dir / "console-tmp" / random_token().substr(0, 16);
    fs::path files = work / "export";
    fs::path archive = work / "export.zip";
    try {
        ExportSummary summary = export_study(store_, files);
        std::vector<fs::path> names;
        // Only regular files are zipped. They are sorted so entries appear in name order, each
        // under velkor-export/.
        for (const auto& entry : fs::directory_iterator(files))
            if (entry.is_regular_file()) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        ZipWriter zip(archive);
        for (const auto& name : names) zip.add_file("velkor-export/" + name.string(), files / name);
        zip.finish();
        // The unpacked files go as soon as the zip is written; the zip itself stays until the
        // response has been sent.
        fs::remove_all(files);
        options_.log("[CONSOLE] Export zip: " + std::to_string(summary.participants) + " participants, " +
                     std::to_string(summary.recordings) + " recordings");
    } catch (const std::exception& e) {
        std::error_code ec;
        // Any failure removes the whole work directory and reports the message with status 500.
        fs::remove_all(work, ec);
        options_.log(std::string("[ERROR] export zip: ") + e.what());
        send_json(res, 500, {{"detail", std::string("the export failed: ") + e.what()}});
        return;
    }
    auto in = std::make_shared<std::ifstream>(archive, std::ios::binary);
    auto size = fs::file_size(archive);
    no_store(res);
    // The file name carries the first ten characters of utc_now_iso().
    res.set_header("Content-Disposition", "attachment; filename=\"velkor-export-" + utc_now_iso().substr(0, 10) + ".zip\"");
    res.set_content_provider(
        static_cast<size_t>(size), "application/zip",
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            // clear() resets the end-of-file state left by the previous read so that seekg works.
            // Each call seeks to the offset httplib asks for and sends at most 64 KiB. Example:
            // for a 150 KiB zip, calls start at offsets 0, 64 KiB and 128 KiB.
            in->clear();
            in->seekg(static_cast<std::streamoff>(offset));
            auto n = in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer))).gcount();
            // Reading zero bytes ends the transfer as a failure instead of looping.
            if (n <= 0) return false;
            return sink.write(buffer, static_cast<size_t>(n));
        },
        [in, work](bool) {
            in->close();
            std::error_code ec;
            fs::remove_all(work, ec);
        });
}

void ResearcherConsole::note_progress(const httplib::Request& req, const httplib::Response& res) {
    static const char* const progress_paths[] = {"/api/update-progress", "/api/give-consent",
                                                 "/api/update-participant-info", "/api/complete-study-submission"};
    // Runs after each routed request on the server, and only successful POSTs go further.
    if (req.method != "POST" || res.status != 200) return;
    if (req.path == "/api/save-flight-recording") {
        // The id is read from the reply the study API just built. Parsing without exceptions
        // yields a discarded value on bad JSON, which the is_object check rejects.
        json reply = json::parse(res.body, nullptr, false);
        if (!reply.is_object() || !reply.contains("recording_id") || !reply["recording_id"].is_number_integer()) return;
        try {
            data_.note_recording(reply["recording_id"].get<long long>(), req.body);
        } catch (const std::exception& e) {
            // The overview reads the recording itself later.
            options_.log(std::string("[ERROR] cannot summarise the recording: ") + e.what());
        }
        return;
    }
    // Any other path, including every console route, stops here.
    if (std::find(std::begin(progress_paths), std::end(progress_paths), req.path) == std::end(progress_paths)) return;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("participant_id") || !body["participant_id"].is_string()) return;
    try {
        // The participant id comes from the request body; the study API's reply has already been
        // set, so a failure here cannot change it.
        data_.note_progress(body["participant_id"].get<std::string>());
    } catch (const std::exception& e) {
        // Only the overview's "last progress" column misses this call.
        options_.log(std::string("[ERROR] cannot note progress: ") + e.what());
    }
}

void ResearcherConsole::add_routes(httplib::Server& server) {
    using httplib::Request;
    using httplib::Response;

    // The cookie's Path /researcher/ does not cover the bare /researcher, so that path is
    // redirected to the slash form.
    server.Get("/researcher", [](const Request&, Response& res) { redirect(res, "/researcher/"); });
    server.Get("/researcher/", [this](const Request& req, Response& res) {
        // Signed-out visitors get the sign-in page at the same address, with an empty message
        // slot.
        if (signed_in(req))
            send_page(res, console_files::overview_html);
        else
            send_page(res, sign_in_page(""));
    });
    server.Get(R"(/researcher/participant/([^/]+))", [this](const Request& req, Response& res) {
        // This is a browser navigation, so a missing session leads back to sign-in rather than to
        // a JSON 401. The captured id is not used here, and the same page serves every
        // participant.
        if (!signed_in(req)) return redirect(res, "/researcher/");
        send_page(res, console_files::participant_html);
    });
    // No session is needed. Only the five names in the map are served, [a-z.]+ keeps slashes out
    // of the name, and no-cache makes the browser revalidate.
    server.Get(R"(/researcher/static/([a-z.]+))", [](const Request& req, Response& res) {
        static const std::map<std::string, std::pair<std::string_view, const char*>> files = {
            {"console.css", {console_files::console_css, "text/css; charset=utf-8"}},
            {"console.js", {console_files::console_js, "text/javascript; charset=utf-8"}},
            {"overview.js", {console_files::overview_js, "text/javascript; charset=utf-8"}},
            {"participant.js", {console_files::participant_js, "text/javascript; charset=utf-8"}},
            {"chart.umd.min.js", {console_files::chart_js, "text/javascript; charset=utf-8"}},
        };
        auto it = files.find(req.matches[1].str());
        if (it == files.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(it->second.first), it->second.second);
    });

    server.Post("/researcher/sign-in", [this](const Request& req, Response& res) { sign_in(req, res); });
    server.Post("/researcher/sign-out", [this](const Request& req, Response& res) { sign_out(req, res); });

    server.Get("/researcher/api/overview", [this](const Request& req, Response& res) {
        // Every data route runs the origin check and then the session check before touching
        // ConsoleData.
        if (refuse_foreign(req, res, false) || refuse_without_session(req, res)) return;
        send_json(res, 200, data_.overview());
    });
    server.Get(R"(/researcher/api/participants/([^/]+))", [this](const Request& req, Response& res) {
        if (refuse_foreign(req, res, false) || refuse_without_session(req, res)) return;
        auto participant = data_.participant(req.matches[1].str());
        if (!participant)
            send_json(res, 404, {{"detail", "participant " + req.matches[1].str() + " is not registered"}});
        else
            send_json(res, 200, *participant);
    });
    server.Post(R"(/researcher/api/participants/([^/]+)/delete)",
                [this](const Request& req, Response& res) { delete_participant(req, res); });
    server.Get(R"(/researcher/api/recordings/(\d+)\.(csv|gpx|json))",
               [this](const Request& req, Response& res) { download(req, res); });
    server.Get("/researcher/api/export.zip", [this](const Request& req, Response& res) { export_zip(req, res); });

    // Hooks every request on the server, study API included, so the overview's progress and
    // recording figures follow the participants' uploads.
    server.set_post_routing_handler([this](const Request& req, Response& res) { note_progress(req, res); });
}

}  // namespace velkor::cloud

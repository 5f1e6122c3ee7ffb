#include "study_server/http/http_server.h"

#include <httplib.h>

#include <thread>

#include "common/request_intake.h"

#include "study_server/app/app_log.h"
#include "study_server/platform/platform.h"
#include "study_server/http/request_handler.h"

namespace velkor {
namespace {

constexpr size_t kMaxBodyBytes = 1024 * 1024;

// Requests arrive whole before they are served, each within a few seconds,
// so a client that sends slowly never holds up the page's status polls.
net::IntakeLimits intake_limits() {
    net::IntakeLimits limits;
    limits.deadline = std::chrono::seconds(3);
    limits.max_body_bytes = kMaxBodyBytes;
    limits.max_pending = 32;
    return limits;
}

void send(const HttpReply& reply, httplib::Response& res) {
    res.status = reply.status;
    // No other site may frame the study's pages.
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type);
}

// Every reply is sent whole with its own status: the library would otherwise
// cut a body to a requested range and still call it 200.
void ignore_ranges(const httplib::Request& req) {
    // The request object is the library's own, non-const one, handed to
    // handlers by const reference.
    const_cast<httplib::Request&>(req).ranges.clear();
}

}  // namespace

struct StudyHttpServer::Impl {
    Impl(StudyApi& api, std::filesystem::path static_dir) : handler(api, std::move(static_dir)) {}

    VelkorRequestHandler handler;
    net::GatheredServer server;
    std::unique_ptr<net::RequestIntake> intake;
    int port = 0;
    std::thread thread;
};

StudyHttpServer::StudyHttpServer(StudyApi& api, std::filesystem::path static_dir)
    : impl_(std::make_unique<Impl>(api, std::move(static_dir))) {
    auto& server = impl_->server;
    server.set_payload_max_length(kMaxBodyBytes);
    // The library's default sets SO_REUSEPORT, which lets a second server
    // bind the same port silently; SO_REUSEADDR alone still allows a quick
    // restart while old connections linger.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });

    Impl* impl = impl_.get();
    auto guard = [impl](const httplib::Request& req, httplib::Response& res) {
        const std::string refusal = refuse_foreign_request(req.method, req.get_header_value("Host"),
                                                           req.has_header("Origin"), req.get_header_value("Origin"),
                                                           impl->port);
        if (refusal.empty()) return false;
        send(json_error_reply(403, refusal), res);
        return true;
    };
    // A POST without Content-Length has an empty body. The library would wait
    // for the connection to close instead, so such requests are answered
    // before it reads a body. A compressed body is refused unread: a few
    // hundred KB can inflate to hundreds of MB before any check.
    server.set_pre_routing_handler([impl, guard](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Encoding")) {
            send(json_error_reply(415, "compressed request bodies are not accepted; send the body uncompressed"), res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A GET has no body to read: answered here, without the route table's
        // regular expressions (the page polls its status several times a second).
        if (req.method == "GET") {
            ignore_ranges(req);
            if (!guard(req, res)) send(impl->handler.do_GET(req.target), res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "POST" || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        ignore_ranges(req);
        if (!guard(req, res)) send(impl->handler.do_POST(req.target, ""), res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Catch-all routes (HEAD and POST with a body): the request handler
    // compares the raw target itself.
    server.Get(R"([\s\S]*)", [impl, guard](const httplib::Request& req, httplib::Response& res) {
        ignore_ranges(req);
        if (guard(req, res)) return;
        send(impl->handler.do_GET(req.target), res);
    });
    server.Post(R"([\s\S]*)", [impl, guard](const httplib::Request& req, httplib::Response& res) {
        ignore_ranges(req);
        if (guard(req, res)) return;
        send(impl->handler.do_POST(req.target, req.body), res);
    });
    // Replies the library makes itself (413, unknown method) get the standard page.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            send(standard_error_reply(res.status), res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    // A last line of defence: the request handler already turns errors into replies.
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        log_message("[ERROR] " + req.method + " " + req.target + " failed: " + what);
        send(json_error_reply(500, "internal error: " + what), res);
    });
}

StudyHttpServer::~StudyHttpServer() { stop(); }

std::string StudyHttpServer::bind(int port) {
    if (port == 0) {
        const int bound = impl_->server.bind_to_any_port("127.0.0.1");
        if (bound <= 0) return platform::last_socket_error_text();
        impl_->port = bound;
        return {};
    }
    if (!impl_->server.bind_to_port("127.0.0.1", port)) return platform::last_socket_error_text();
    impl_->port = port;
    return {};
}

int StudyHttpServer::port() const { return impl_->port; }

void StudyHttpServer::start() {
    impl_->intake = std::make_unique<net::RequestIntake>(impl_->server.listening_socket(), intake_limits());
    // Each request is served on the thread that gathered it, one at a time.
    impl_->thread = std::thread([impl = impl_.get()] {
        try {
            impl->intake->run([impl](net::GatheredRequest&& request) { impl->server.serve(std::move(request)); });
        } catch (const std::exception& error) {
            log_message(std::string("[ERROR] The local server stopped: ") + error.what() +
                        ". Restart the application to continue the study.");
        } catch (...) {
            log_message("[ERROR] The local server stopped. Restart the application to continue the study.");
        }
    });
}

void StudyHttpServer::stop() {
    if (impl_->intake) impl_->intake->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.close_listener();
}

}  // namespace velkor

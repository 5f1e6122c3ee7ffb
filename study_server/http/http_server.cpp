#include "study_server/http/http_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "study_server/app/app_log.h"
#include "study_server/platform/platform.h"
#include "study_server/http/request_handler.h"

namespace velkor {
namespace {

constexpr size_t kMaxBodyBytes = 1024 * 1024;
// Short, because a POST without Content-Length waits this long for its body
// and holds the one worker meanwhile.
constexpr time_t kReadTimeoutSeconds = 5;

void send(const HttpReply& reply, httplib::Response& res) {
    res.status = reply.status;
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
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

StudyHttpServer::StudyHttpServer(StudyApi& api, std::filesystem::path static_dir)
    : impl_(std::make_unique<Impl>(api, std::move(static_dir))) {
    auto& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kReadTimeoutSeconds, 0);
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
    // for the connection to close instead (holding the one worker until the
    // read time-out), so such requests are answered before it reads a body.
    server.set_pre_routing_handler([impl, guard](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST" || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        ignore_ranges(req);
        if (!guard(req, res)) send(impl->handler.do_POST(req.target, ""), res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Catch-all routes: the request handler compares the raw target itself.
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
    impl_->thread = std::thread([impl = impl_.get()] {
        try {  // the thread's boundary: nothing may end the application from here
            impl->server.listen_after_bind();
        } catch (const std::exception& e) {
            log_message(std::string("[ERROR] The local server stopped: ") + e.what() + " - restart the application");
        }
    });
}

void StudyHttpServer::stop() {
    if (impl_->thread.joinable()) {
        // stop() only reaches a server that is already listening.
        for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace velkor

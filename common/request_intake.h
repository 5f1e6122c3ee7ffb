#pragma once
// Request intake for our HTTP servers. One thread accepts connections and
// gathers each request whole (headers and body) under a total deadline, so a
// client that sends slowly only ever holds its own connection: only complete
// requests reach the HTTP library, which then reads them from memory and
// writes its reply to the socket. The number of connections still sending is
// bounded (the oldest is dropped for a new one), and so is the number one
// peer address may hold.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/intake_socket.h"

namespace velkor::net {

struct IntakeLimits {
    // From accept to the end of the headers, and to the end of a small body.
    std::chrono::milliseconds deadline{5000};
    // Further time granted for a body of known length, at this rate.
    std::size_t body_bytes_per_second = 256 * 1024;
    std::size_t max_header_bytes = 16 * 1024;
    // A larger body is not gathered: the request is handed on once its
    // headers are in, and the library refuses it (413) without reading it.
    std::size_t max_body_bytes = 1024 * 1024;
    std::size_t max_pending = 64;
    std::size_t max_pending_per_peer = 0;  // 0: no limit
};

// How far a request has arrived.
struct RequestProgress {
    bool complete = false;       // hand it on
    bool headers_too_long = false;
    bool headers_done = false;
    std::size_t header_bytes = 0;  // the header block, once done
    bool expects_continue = false;
    bool body_too_long = false;   // handed on without its body
    std::size_t body_length = 0;  // when known from Content-Length
};
RequestProgress examine_request(std::string_view bytes, const IntakeLimits& limits);

// In a request's header block: the target of its request line, and the
// trimmed value of a header (case-insensitive name; empty when absent).
std::string_view request_target(std::string_view head);
std::string_view header_value(std::string_view head, std::string_view name);

// Looks at a request once its headers are in, before its body is read.
// Returns a whole HTTP reply to refuse it with, or an empty text.
using HeaderCheck = std::function<std::string(std::string_view head)>;

struct GatheredRequest {
    SocketHandle socket = kNoSocket;
    std::string peer_ip;
    int peer_port = 0;
    std::string bytes;
    // The client may still be sending: its body was too long to gather.
    bool body_left_unread = false;
};

class RequestIntake {
public:
    // `listener`: a bound, listening socket that stays the caller's.
    RequestIntake(SocketHandle listener, IntakeLimits limits, HeaderCheck check = {});
    // Gathers requests until stop(), handing each complete one to `serve` on
    // this thread; `serve` then owns its socket.
    void run(const std::function<void(GatheredRequest&&)>& serve);
    void stop() { stop_ = true; }  // any thread; run() returns within ~100 ms

private:
    SocketHandle listener_;
    IntakeLimits limits_;
    HeaderCheck check_;
    std::atomic<bool> stop_{false};
};

// An httplib::Server that serves gathered requests instead of accepting
// connections itself (bind with the library's bind calls, then run an intake
// on listening_socket()).
class GatheredServer : public httplib::Server {
public:
    SocketHandle listening_socket() const { return static_cast<SocketHandle>(svr_sock_.load()); }
    // Answers the request and closes its socket. Never throws.
    void serve(GatheredRequest&& request, int write_timeout_ms = 5000);
    // Closes the listening socket (after the intake stopped).
    void close_listener();
};

}  // namespace velkor::net

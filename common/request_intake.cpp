/*
 * Gathers whole HTTP requests on a non-blocking listener before the HTTP library parses anything,
 * so a slow or hostile client cannot hold a server thread. RequestIntake::run polls the listener
 * and every pending connection, appends what arrives and asks examine_request whether the head and
 * body are complete. Complete requests go to the serve callback in arrival order. Others are
 * answered with 408, 429 or 431, or with the text the header check returns. GatheredServer::serve
 * replays the gathered bytes to the library through GatheredStream, which writes the reply
 * straight to the socket, then closes the connection.
 */
#include "common/request_intake.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>

namespace velkor::net {
namespace {

using Clock = std::chrono::steady_clock;

// Compares byte by byte through tolower on unsigned char, so bytes above 0x7f never reach tolower
// as negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Plain substring search trying every start position; an empty word matches any text.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (equals_ignoring_case(text.substr(i, word.size()), word)) return true;
    return false;
}

// Strips spaces and tabs at the front, and spaces, tabs and a carriage return at the back, so
// lines split on LF alone still compare cleanly.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Where a chunked body ends (the byte after it), or npos while more is needed
// or when it is malformed (the deadline then ends the connection).
size_t end_of_chunked_body(std::string_view body) {
    // Example: for "4\r\nWiki\r\n0\r\n\r\n" the size line gives 4, so the data and its line end
    // are skipped to offset 9. The size 0 then stops the loop at offset 12, and the empty trailer
    // line returns 14, the byte after the last LF.
    size_t at = 0;
    for (;;) {
        const size_t line_end = body.find('\n', at);
        if (line_end == std::string_view::npos) return std::string_view::npos;
        std::string_view size_text = body.substr(at, line_end - at);
        // Chunk extensions after ';' are dropped before the hex size is read.
        size_text = size_text.substr(0, size_text.find(';'));
        size_text = trimmed(size_text);
        size_t size = 0;
        const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        // A size that is not hex digits throughout, is empty, or overflows size_t makes the body
        // malformed.
        if (error != std::errc() || end != size_text.data() + size_text.size()) return std::string_view::npos;
        at = line_end + 1;
        if (size == 0) break;
        // The subtraction cannot underflow, because at is at most body.size() right after a found
        // LF.
        if (size > body.size() - at) return std::string_view::npos;
        at += size;
        // Anything up to the next LF after the chunk data is skipped as that chunk's line ending.
        const size_t data_end = body.find('\n', at);
        if (data_end == std::string_view::npos) return std::string_view::npos;
        at = data_end + 1;
    }
    // Trailer lines, up to an empty one.
    for (;;) {
        const size_t line_end = body.find('\n', at);
        if (line_end == std::string_view::npos) return std::string_view::npos;
        const bool empty = trimmed(body.substr(at, line_end - at)).empty();
        at = line_end + 1;
        if (empty) return at;
    }
}

}  // namespace

// Returns the text between the first and second space of the first line, e.g. "/api/x?y=1" from
// "POST /api/x?y=1 HTTP/1.1". Without a second space it returns the rest of the line, which may
// keep a trailing CR; without any space it returns an empty view.
std::string_view request_target(std::string_view head) {
    const std::string_view line = head.substr(0, head.find('\n'));
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) return {};
    const size_t second = line.find(' ', first + 1);
    return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

// Walks the lines after the first and returns the trimmed value of the first header whose name
// matches case-insensitively. Lines without a colon are skipped, and an empty result cannot tell a
// missing header from an empty value.
std::string_view header_value(std::string_view head, std::string_view name) {
    size_t at = head.find('\n');  // the request line is skipped
    while (at != std::string_view::npos && at < head.size()) {
        const size_t next = head.find('\n', at + 1);
        const std::string_view line = head.substr(at + 1, (next == std::string_view::npos ? head.size() : next) - at - 1);
        at = next;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && equals_ignoring_case(trimmed(line.substr(0, colon)), name))
            return trimmed(line.substr(colon + 1));
    }
    return {};
}

// Judges the bytes received so far: whether the head ended within max_header_bytes, what body
// length it declares, and whether the body is all there. It only takes views into bytes and parses
// nothing else.
RequestProgress examine_request(std::string_view bytes, const IntakeLimits& limits) {
    RequestProgress progress;
    // Headers are looked for at the start only: a long body is never rescanned.
    const std::string_view start = bytes.substr(0, limits.max_header_bytes + 4);
    // The extra 4 bytes let a CRLFCRLF that ends a head of exactly max_header_bytes still be
    // found.
    size_t header_end = start.find("\r\n\r\n");
    size_t body_start = header_end == std::string_view::npos ? header_end : header_end + 4;
    // An ending of two bare LFs is accepted too; whichever ending comes first wins.
    const size_t bare = start.find("\n\n");
    if (bare != std::string_view::npos && (header_end == std::string_view::npos || bare < header_end)) {
        header_end = bare;
        body_start = bare + 2;
    }
    if (header_end == std::string_view::npos) {
        // Until an ending appears, the head counts as too long only once more than
        // max_header_bytes have arrived.
        progress.headers_too_long = bytes.size() > limits.max_header_bytes;
        return progress;
    }
    // An ending found in the extra bytes past the limit still means the head itself is too long,
    // e.g. a bare LF LF at max_header_bytes + 1.
    if (header_end > limits.max_header_bytes) {
        progress.headers_too_long = true;
        return progress;
    }
    progress.headers_done = true;
    progress.header_bytes = header_end;

    bool chunked = false;
    bool has_length = false;
    bool bad_length = false;
    std::string_view headers = bytes.substr(0, header_end);
    size_t at = headers.find('\n');  // the request line is skipped
    while (at != std::string_view::npos && at < headers.size()) {
        const size_t next = headers.find('\n', at + 1);
        const std::string_view line = headers.substr(at + 1, (next == std::string_view::npos ? headers.size() : next) - at - 1);
        at = next;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equals_ignoring_case(name, "Content-Length")) {
            size_t length = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // A Content-Length that is not all digits, overflows, or disagrees with an earlier
            // Content-Length marks the length bad; the last value is the one kept.
            if (error != std::errc() || end != value.data() + value.size() || (has_length && length != progress.body_length))
                bad_length = true;
            has_length = true;
            progress.body_length = length;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // The last Transfer-Encoding line decides, and any value that contains "chunked"
            // counts.
            chunked = contains_ignoring_case(value, "chunked");
        } else if (equals_ignoring_case(name, "Expect")) {
            progress.expects_continue = contains_ignoring_case(value, "100-continue");
        }
    }
    const std::string_view body = bytes.substr(body_start);
    // When both framings are present, the chunked one decides whether the body is complete.
    if (chunked) {
        // Too long a chunked body goes on as it is, for the library's 413.
        progress.body_too_long = body.size() > limits.max_body_bytes;
        // An over-long chunked body counts as complete, so it is served at once with body_too_long
        // set.
        progress.complete = progress.body_too_long || end_of_chunked_body(body) != std::string_view::npos;
    } else if (has_length && !bad_length && progress.body_length <= limits.max_body_bytes) {
        // Example: Content-Length 10 with 6 body bytes so far is incomplete; once 10 or more bytes
        // have arrived it is complete.
        progress.complete = body.size() >= progress.body_length;
    } else {
        // No body, a body the library refuses anyway, or a length it rejects.
        progress.body_too_long = has_length && !bad_length;
        progress.complete = true;
    }
    return progress;
}

RequestIntake::RequestIntake(SocketHandle listener, IntakeLimits limits, HeaderCheck check)
    : listener_(listener), limits_(limits), check_(std::move(check)) {}

// Loops until stop_ is set or polling fails. serve is called on this thread, so a slow serve
// delays every pending connection and can push them past their deadlines.
void RequestIntake::run(const std::function<void(GatheredRequest&&)>& serve) {
    struct Pending {
        GatheredRequest request;
        // When the connection is given up: set at accept, extended once the head shows the body
        // length, and reset to one second ahead on refusal.
        Clock::time_point deadline;
        bool headers_seen = false;
        bool continue_sent = false;
        bool refused = false;  // answered early; what still comes is read and dropped
    };
    std::deque<Pending> pending;  // oldest first
    // Count of pending connections per peer address, for max_pending_per_peer; an address is
    // erased when its count drops to zero.
    std::map<std::string, size_t> per_peer;
    auto forget = [&](const Pending& p) {
        auto it = per_peer.find(p.request.peer_ip);
        if (it != per_peer.end() && --it->second == 0) per_peer.erase(it);
    };
    // A best-effort reply with a zero write timeout: whatever the socket takes at once is sent,
    // then the connection closes.
    auto refuse = [](SocketHandle socket, std::string_view reply) {
        send_some(socket, reply.data(), reply.size(), 0);
        close_connection(socket);
    };
    static constexpr std::string_view kTimeout =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    static constexpr std::string_view kTooLong =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    static constexpr std::string_view kTooMany =
        "HTTP/1.1 429 Too Many Requests\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

    set_non_blocking(listener_);
    std::vector<PollEntry> entries;
    // One 64 KiB read buffer on this thread's stack, shared by all connections.
    char buffer[64 * 1024];
    while (!stop_) {
        const auto now = Clock::now();
        // The wait is at most 100 ms, so stop_ is seen promptly, and shorter when a deadline is
        // nearer. The added millisecond makes the poll wake just past a deadline, not before it;
        // an overdue one clamps the wait to 0.
        auto wait = std::chrono::milliseconds(100);
        for (const Pending& p : pending)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now) +
                                      std::chrono::milliseconds(1));
        // Entry 0 is the listener and entry i+1 is pending[i], an order the loop below relies on.
        entries.assign(1, PollEntry{listener_});
        for (const Pending& p : pending) entries.push_back({p.request.socket});
        // On a failed poll the loop ends and the remaining connections are closed below.
        if (!poll_readable(entries, static_cast<int>(std::max<long long>(0, wait.count())))) break;

        // Requests that are whole are served in arrival order; others wait.
        std::deque<Pending> still;
        // Connections that stay are moved into still, keeping their arrival order.
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            // At its deadline a connection is read once more: serving another
            // request may have taken long enough for this one to arrive meanwhile.
            if (entries[i + 1].readable || Clock::now() >= p.deadline) {
                bool ended = false;
                for (;;) {
                    const long n = receive_some(p.request.socket, buffer, sizeof buffer);
                    // Further bytes on a refused connection are drained and dropped.
                    if (n > 0 && p.refused) continue;
                    if (n > 0) {
                        p.request.bytes.append(buffer, static_cast<size_t>(n));
                        // Reading stops once the bytes exceed both limits plus 64 KiB, which is
                        // enough for examine_request to judge the request; the rest stays in the
                        // socket.
                        if (p.request.bytes.size() > limits_.max_header_bytes + limits_.max_body_bytes + 64 * 1024) break;
                        continue;
                    }
                    // Only -1 (nothing there yet) keeps the connection open; 0 (peer closed) and
                    // -2 (error) end it.
                    ended = n != -1;
                    break;
                }
                if (p.refused) {
                    // Closing while the client still sends would reset the
                    // connection and could lose the reply it was given.
                    if (ended) {
                        forget(p);
                        close_connection(p.request.socket);
                        continue;
                    }
                    // A refused client that keeps sending is closed once its one-second grace is
                    // over.
                    if (Clock::now() >= p.deadline) {
                        forget(p);
                        close_connection(p.request.socket);
                        continue;
                    }
                    still.push_back(std::move(p));
                    continue;
                }
                const RequestProgress progress = examine_request(p.request.bytes, limits_);
                // check_ sees the raw head once, before any body is waited for; a non-empty string
                // it returns is the whole reply sent.
                if (progress.headers_done && !p.headers_seen && check_) {
                    const std::string refusal =
                        check_(std::string_view(p.request.bytes).substr(0, progress.header_bytes));
                    if (!refusal.empty()) {
                        // The refusal gets up to a second to be written. The connection then stays
                        // pending for one more second to drain input, so closing it does not reset
                        // away the reply.
                        send_some(p.request.socket, refusal.data(), refusal.size(), 1000);
                        p.refused = true;
                        p.request.bytes.clear();
                        p.deadline = Clock::now() + std::chrono::seconds(1);
                        still.push_back(std::move(p));
                        continue;
                    }
                }
                // Complete is checked before ended, so a client that sent its whole request and
                // then closed its side is still served.
                if (progress.complete) {
                    p.request.body_left_unread = progress.body_too_long;
                    forget(p);
                    serve(std::move(p.request));
                    continue;
                }
                if (progress.headers_too_long) {
                    forget(p);
                    refuse(p.request.socket, kTooLong);
                    continue;
                }
                // The peer closed or failed before the request was whole, so the connection is
                // closed without a reply.
                if (ended) {
                    forget(p);
                    close_connection(p.request.socket);
                    continue;
                }
                if (progress.headers_done && !p.headers_seen) {
                    p.headers_seen = true;
                    // The deadline grows by the time the body needs at body_bytes_per_second,
                    // assuming max_body_bytes when no length is known; the max with 1 avoids
                    // dividing by zero. Example: 1,000,000 bytes at 100,000 per second adds 10 s.
                    const size_t length = progress.body_length ? progress.body_length : limits_.max_body_bytes;
                    p.deadline += std::chrono::milliseconds(1000 * length / std::max<size_t>(1, limits_.body_bytes_per_second));
                }
                // 100 Continue is sent once, with a zero write timeout, and only while the request
                // is still incomplete.
                if (progress.expects_continue && !p.continue_sent) {
                    p.continue_sent = true;
                    send_some(p.request.socket, kContinue.data(), kContinue.size(), 0);
                }
            }
            // Checked for every connection, read this pass or not, so a client that stays silent
            // also times out.
            if (Clock::now() >= p.deadline) {
                forget(p);
                // Refused connections have already had their reply, so they get no 408.
                if (p.refused) close_connection(p.request.socket);
                else refuse(p.request.socket, kTimeout);
                continue;
            }
            still.push_back(std::move(p));
        }
        pending = std::move(still);

        // New connections are accepted only after the pending ones are handled, and are taken
        // until accept finds none waiting.
        if (!entries[0].readable) continue;
        for (;;) {
            GatheredRequest request;
            request.socket = accept_connection(listener_, request.peer_ip, request.peer_port);
            if (request.socket == kNoSocket) break;
            size_t& count = per_peer[request.peer_ip];
            // A max_pending_per_peer of 0 turns the per-peer limit off.
            if (limits_.max_pending_per_peer && count >= limits_.max_pending_per_peer) {
                refuse(request.socket, kTooMany);
                continue;
            }
            if (pending.size() >= limits_.max_pending) {
                // The oldest connection still sending is the likeliest stalled.
                forget(pending.front());
                refuse(pending.front().request.socket, kTimeout);
                pending.pop_front();
            }
            // A connection is counted only once it is admitted, and it gets the full
            // limits_.deadline from now.
            ++per_peer[request.peer_ip];
            pending.push_back({std::move(request), Clock::now() + limits_.deadline});
        }
    }
    // Connections still pending when the loop ends are closed without a reply.
    for (Pending& p : pending) close_connection(p.request.socket);
}

namespace {

// The gathered request as the library's input, the socket as its output.
class GatheredStream final : public httplib::Stream {
public:
    // The stream keeps a reference, so the request must outlive it; serve keeps the request on its
    // own frame for that.
    GatheredStream(const GatheredRequest& request, int write_timeout_ms)
        : request_(request), write_timeout_ms_(write_timeout_ms) {}

    // Input comes only from the gathered bytes, and read returns 0 once they are used up.
    bool is_readable() const override { return read_at_ < request_.bytes.size(); }
    bool is_writable() const override { return !write_failed_; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, request_.bytes.size() - read_at_);
        std::copy_n(request_.bytes.data() + read_at_, n, ptr);
        read_at_ += n;
        return static_cast<ssize_t>(n);
    }
    // Each write is one send_some call, which may send fewer bytes than asked. After a failure
    // every later write returns -1 without touching the socket.
    ssize_t write(const char* ptr, size_t size) override {
        if (write_failed_) return -1;
        const long n = send_some(request_.socket, ptr, size, write_timeout_ms_);
        if (n < 0) write_failed_ = true;
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = request_.peer_ip;
        port = request_.peer_port;
    }
    // No local address is known here: ip is emptied and port set to 0.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return static_cast<socket_t>(request_.socket); }

private:
    const GatheredRequest& request_;
    int write_timeout_ms_;
    size_t read_at_ = 0;
    bool write_failed_ = false;
};

}  // namespace

// Runs the library's processing once over the gathered bytes and lets no exception out. It drains
// a body left unread, then closes the socket itself.
void GatheredServer::serve(GatheredRequest&& request, int write_timeout_ms) {
    try {
        GatheredStream stream(request, write_timeout_ms);
        bool closed = true;
        process_request(stream, true, closed, [&](httplib::Request& req) {
            // Handlers see the peer address recorded at accept time.
            req.remote_addr = request.peer_ip;
            req.remote_port = request.peer_port;
        });
    } catch (...) {
        // The library's own handlers already turn handler errors into replies.
    }
    if (request.body_left_unread) {
        // Closing while the client still sends would reset the connection
        // and lose the reply (413); read on for a moment instead.
        const auto until = Clock::now() + std::chrono::seconds(1);
        std::vector<PollEntry> entry{{request.socket}};
        char buffer[64 * 1024];
        // Drains for at most one second in 50 ms polls, stopping early when the peer closes or
        // errors or when polling fails.
        while (Clock::now() < until && poll_readable(entry, 50)) {
            if (!entry[0].readable) continue;
            const long n = receive_some(request.socket, buffer, sizeof buffer);
            if (n == 0 || n == -2) break;
        }
    }
    close_connection(request.socket);
}

void GatheredServer::close_listener() {
    // The exchange makes a later or concurrent call find INVALID_SOCKET and close nothing.
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) close_connection(static_cast<SocketHandle>(sock));
}

}  // namespace velkor::net

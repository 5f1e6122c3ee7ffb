/*
 * Linux implementation of socket.h, built on POSIX sockets, getaddrinfo, poll and eventfd.
 * connectTo and listenOn resolve the address, try each result in turn and keep the first that
 * works, and report the last errno if none does. Every descriptor is close-on-exec, and listeners
 * and accepted sockets are non-blocking. The single-call reads and sends pass MSG_DONTWAIT, so
 * they never block, even on the blocking socket that connectTo returns. Wakeup is an eventfd
 * counter that pollAll can watch for readability.
 */
#include "socket.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

namespace standin::net {
namespace {

std::string describe(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Owns the getaddrinfo result and frees it when the scope ends, including when a later step
// throws.
struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) freeaddrinfo(head);
    }
};

// An empty host passes null to getaddrinfo, which gives the wildcard address when passive is set
// and loopback otherwise. AF_UNSPEC lets both IPv4 and IPv6 results through.
void resolve(const std::string& host, std::uint16_t port, bool passive, AddressList& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.head);
    if (rc != 0) {
        throw NetError("cannot resolve " + describe(host, port) + ": " + gai_strerror(rc));
    }
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Socket connectTo(const std::string& host, std::uint16_t port) {
    AddressList list;
    resolve(host, port, false, list);
    int lastError = 0;
    for (addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
        // When connect fails, the Socket wrapper closes this descriptor at the end of the
        // iteration, before the next address is tried.
        Socket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (!socket.valid()) {
            lastError = errno;
            continue;
        }
        if (::connect(socket.fd(), ai->ai_addr, ai->ai_addrlen) == 0) {
            const int one = 1;
            // Turns off Nagle's algorithm so that small frames go out without delay; a failure
            // here is ignored.
            setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return socket;
        }
        lastError = errno;
    }
    throw NetError("cannot connect to " + describe(host, port) + ": " + std::strerror(lastError));
}

Socket listenOn(const std::string& host, std::uint16_t port) {
    AddressList list;
    resolve(host, port, true, list);
    int lastError = 0;
    for (addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
        // The listener is non-blocking, so accept4 returns at once when nothing is queued.
        Socket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        if (!socket.valid()) {
            lastError = errno;
            continue;
        }
        // Lets `accept` re-open the same port right after `refuse` closed it.
        const int one = 1;
        setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(socket.fd(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(socket.fd(), 16) == 0) {
            return socket;
        }
        lastError = errno;
    }
    throw NetError("cannot listen on " + describe(host, port) + ": " + std::strerror(lastError));
}

std::uint16_t localPort(const Socket& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

Socket acceptWaiting(const Socket& listener) {
    // Any accept error, EAGAIN included, yields an invalid Socket. The new socket is made
    // non-blocking and close-on-exec in the same call.
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return Socket();
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Socket(fd);
}

IoResult receiveSome(const Socket& socket, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer, size, MSG_DONTWAIT);
        if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
        if (n == 0) return {IoStatus::Closed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WouldBlock, 0};
        return {IoStatus::Failed, 0};
    }
}

IoResult sendSome(const Socket& socket, const void* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, and that case
        // is reported as Closed.
        const ssize_t n = ::send(socket.fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WouldBlock, 0};
        if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::Closed, 0};
        return {IoStatus::Failed, 0};
    }
}

void waitWritable(const Socket& socket, std::chrono::milliseconds timeout) {
    pollfd p{socket.fd(), POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(timeout.count()));
}

bool waitReadable(const Socket& socket, std::chrono::milliseconds timeout) {
    pollfd p{socket.fd(), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

void pollAll(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const PollItem& item : items) {
        short events = 0;
        if (item.wantRead) events |= POLLIN;
        if (item.wantWrite) events |= POLLOUT;
        fds.push_back(pollfd{item.fd, events, 0});
    }
    // A negative timeout waits with no limit. When poll fails or times out, rc is not positive, so
    // every flag is cleared instead of trusting revents.
    const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const short got = rc > 0 ? fds[i].revents : 0;
        // Hang-up and error count as readable, so the caller's next receiveSome reports Closed or
        // Failed.
        items[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        items[i].writable = (got & POLLOUT) != 0;
    }
}

// The counter starts at zero and is non-blocking, so drain on an empty counter returns at once.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw NetError(std::string("cannot create wake-up descriptor: ") + std::strerror(errno));
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void Wakeup::signal() {
    const std::uint64_t one = 1;
    // Adds one to the counter, which makes it readable. A failed write is ignored, since one
    // pending signal is enough.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void Wakeup::drain() {
    std::uint64_t value;
    // A single eight-byte read resets the counter to zero however many signals came in, so pollAll
    // stops reporting it.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

}  // namespace standin::net

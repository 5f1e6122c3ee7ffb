// Winsock implementation of socket.h. Windows keeps socket handles within 32
// bits, so they fit the int the interface carries; INVALID_SOCKET becomes -1.

#include "socket.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace standin::net {
namespace {

// fdOf maps INVALID_SOCKET to -1, so that Socket::valid treats it as invalid.
SOCKET handleOf(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
int fdOf(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

// WSAStartup must run before any other Winsock call. call_once runs it a single time across
// threads, and if it throws, a later call tries again.
void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw NetError("cannot start Winsock");
    });
}

// Fetches the system message text for a Winsock or getaddrinfo code, falls back to "error N", and
// trims trailing line breaks and spaces.
std::string errorText(int code) {
    char* buffer = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = buffer ? buffer : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string describe(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) freeaddrinfo(head);
    }
};

void resolve(const std::string& host, std::uint16_t port, bool passive, AddressList& out) {
    // Resolving is the first Winsock step in connectTo and listenOn, so Winsock is started here.
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.head);
    if (rc != 0) throw NetError("cannot resolve " + describe(host, port) + ": " + errorText(rc));
}

// FIONBIO with a non-zero value switches the socket to non-blocking mode; the result is not
// checked.
void setNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

void setNoDelay(SOCKET s) {
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// WSAEINPROGRESS is treated as would-block, so callers wait and retry.
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }

// recv and send take an int length, so one call is capped at 1 GiB. For example, a 3 GiB buffer
// goes out 1 GiB per call, and sendAll loops for the rest.
int chunk(std::size_t size) { return static_cast<int>(size > 1u << 30 ? 1u << 30 : size); }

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
        closesocket(handleOf(fd_));
        fd_ = -1;
    }
}

Socket connectTo(const std::string& host, std::uint16_t port) {
    AddressList list;
    resolve(host, port, false, list);
    int lastError = 0;
    for (addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
        // Unlike the Linux side, this socket is created blocking, so connect waits until it
        // succeeds or fails.
        Socket socket(fdOf(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol)));
        if (!socket.valid()) {
            lastError = WSAGetLastError();
            continue;
        }
        if (::connect(handleOf(socket.fd()), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
            setNoDelay(handleOf(socket.fd()));
            return socket;
        }
        lastError = WSAGetLastError();
    }
    throw NetError("cannot connect to " + describe(host, port) + ": " + errorText(lastError));
}

Socket listenOn(const std::string& host, std::uint16_t port) {
    AddressList list;
    resolve(host, port, true, list);
    int lastError = 0;
    for (addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
        Socket socket(fdOf(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol)));
        if (!socket.valid()) {
            lastError = WSAGetLastError();
            continue;
        }
        // On Windows address reuse would let another program take the port.
        const BOOL one = TRUE;
        setsockopt(handleOf(socket.fd()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof one);
        // The listener is set non-blocking so accept returns at once when nothing is queued.
        // acceptWaiting sets each accepted socket non-blocking again.
        setNonBlocking(handleOf(socket.fd()));
        if (::bind(handleOf(socket.fd()), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0 &&
            ::listen(handleOf(socket.fd()), 16) == 0)
            return socket;
        lastError = WSAGetLastError();
    }
    throw NetError("cannot listen on " + describe(host, port) + ": " + errorText(lastError));
}

std::uint16_t localPort(const Socket& socket) {
    sockaddr_storage address{};
    int length = sizeof address;
    if (getsockname(handleOf(socket.fd()), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

Socket acceptWaiting(const Socket& listener) {
    // Any accept failure, including WSAEWOULDBLOCK when nothing is queued, yields an invalid
    // Socket.
    const SOCKET s = ::accept(handleOf(listener.fd()), nullptr, nullptr);
    if (s == INVALID_SOCKET) return Socket();
    setNonBlocking(s);
    setNoDelay(s);
    return Socket(fdOf(s));
}

IoResult receiveSome(const Socket& socket, void* buffer, std::size_t size) {
    // Non-blocking per call: ask first whether anything can be read.
    if (!waitReadable(socket, std::chrono::milliseconds(0))) return {IoStatus::WouldBlock, 0};
    // After the readiness check, recv returns without waiting even on a blocking socket. A reset
    // or abort is reported as Closed, like a graceful end of stream.
    const int n = ::recv(handleOf(socket.fd()), static_cast<char*>(buffer), chunk(size), 0);
    if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    const int code = WSAGetLastError();
    if (wouldBlock(code)) return {IoStatus::WouldBlock, 0};
    if (code == WSAECONNRESET || code == WSAECONNABORTED) return {IoStatus::Closed, 0};
    return {IoStatus::Failed, 0};
}

IoResult sendSome(const Socket& socket, const void* data, std::size_t size) {
    WSAPOLLFD p{handleOf(socket.fd()), POLLWRNORM, 0};
    // Probes for send room first, so that send on a blocking socket does not wait. Hang-up or
    // error from the probe counts as Closed, and no room counts as WouldBlock.
    if (WSAPoll(&p, 1, 0) <= 0 || (p.revents & POLLWRNORM) == 0) {
        if (p.revents & (POLLHUP | POLLERR)) return {IoStatus::Closed, 0};
        return {IoStatus::WouldBlock, 0};
    }
    const int n = ::send(handleOf(socket.fd()), static_cast<const char*>(data), chunk(size), 0);
    // send may accept fewer bytes than chunk(size); the returned count tells the caller how far to
    // advance.
    if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    const int code = WSAGetLastError();
    if (wouldBlock(code)) return {IoStatus::WouldBlock, 0};
    if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN) return {IoStatus::Closed, 0};
    return {IoStatus::Failed, 0};
}

void waitWritable(const Socket& socket, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{handleOf(socket.fd()), POLLWRNORM, 0};
    // The poll result is ignored, and callers learn the outcome from their next send.
    WSAPoll(&p, 1, static_cast<int>(timeout.count()));
}

bool waitReadable(const Socket& socket, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{handleOf(socket.fd()), POLLRDNORM, 0};
    // WSAPoll also returns a positive count when only hang-up or error is set, so a closed peer
    // counts as readable.
    return WSAPoll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

void pollAll(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
    std::vector<WSAPOLLFD> fds;
    fds.reserve(items.size());
    for (const PollItem& item : items) {
        SHORT events = 0;
        if (item.wantRead) events |= POLLRDNORM;
        if (item.wantWrite) events |= POLLWRNORM;
        fds.push_back(WSAPOLLFD{handleOf(item.fd), events, 0});
    }
    // On timeout or failure, rc is not positive and every flag is cleared.
    const int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<int>(timeout.count()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SHORT got = rc > 0 ? fds[i].revents : 0;
        // As on Linux, hang-up and error count as readable, so the next receiveSome reports the
        // end.
        items[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        items[i].writable = (got & POLLWRNORM) != 0;
    }
}

// A UDP socket that sends itself one byte: pollable like any other socket.
Wakeup::Wakeup() {
    startWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw NetError("cannot create wake-up socket: " + errorText(WSAGetLastError()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binds to loopback with port 0 and reads back the port the system picked. It then connects
    // the socket to its own address, so plain send and recv work on it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // The error code is read before closesocket, which could overwrite it.
        const int code = WSAGetLastError();
        closesocket(s);
        throw NetError("cannot create wake-up socket: " + errorText(code));
    }
    // Non-blocking, so signal never waits and drain's loop ends with an error once the queue is
    // empty.
    setNonBlocking(s);
    fd_ = fdOf(s);
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) closesocket(handleOf(fd_));
}

void Wakeup::signal() {
    const char one = 1;
    ::send(handleOf(fd_), &one, 1, 0);
}

void Wakeup::drain() {
    char buffer[64];
    // Reads datagrams until recv fails on an empty queue, so every queued signal is consumed and
    // the socket stops polling readable.
    while (::recv(handleOf(fd_), buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace standin::net

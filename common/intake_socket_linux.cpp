/*
 * POSIX versions of the intake's socket calls, with file descriptors carried in SocketHandle.
 * Interrupted system calls are retried, except poll, which reports an interrupted wait as a
 * success. Would-block results are mapped to the header's return codes. Accepted sockets are
 * non-blocking and close-on-exec, and sends to a closed peer raise no SIGPIPE.
 */
#include "common/intake_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkor::net {

bool poll_readable(std::vector<PollEntry>& entries, int timeout_ms) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) fds[i] = {static_cast<int>(entries[i].socket), POLLIN, 0};
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    // A signal-interrupted wait returns true and leaves every readable flag as it was; any other
    // poll failure returns false.
    if (n < 0) return errno == EINTR;
    // Any revents bit counts, so a hang-up or an error also marks an entry readable, for
    // receive_some to report.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].readable = fds[i].revents != 0;
    return true;
}

void set_non_blocking(SocketHandle socket) {
    const int fd = static_cast<int>(socket);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

SocketHandle accept_connection(SocketHandle listener, std::string& peer_ip, int& peer_port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // accept4 sets non-blocking and close-on-exec on the new descriptor in the same call, so no
    // separate set_non_blocking is needed.
    const int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    // An address family other than IPv4 or IPv6 leaves an empty peer_ip and port 0.
    char text[INET6_ADDRSTRLEN] = "";
    peer_port = 0;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        peer_port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        peer_port = ntohs(v6->sin6_port);
    }
    peer_ip = text;
    return fd;
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // Would-block means try later (-1); other errors, such as a reset connection, give -2.
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

long send_some(SocketHandle socket, const char* data, std::size_t size, int timeout_ms) {
    const int fd = static_cast<int>(socket);
    pollfd entry{fd, POLLOUT, 0};
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A full send buffer waits up to timeout_ms for room and then retries the send, with each
        // wait starting afresh; a timeout or a poll error gives -1, and a timeout of 0 fails at
        // once unless room is already there.
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
    }
}

void close_connection(SocketHandle socket) {
    const int fd = static_cast<int>(socket);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace velkor::net

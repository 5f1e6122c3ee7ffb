/*
 * Winsock versions of the intake's socket calls, with SOCKET values carried in SocketHandle. They
 * follow the POSIX versions but wait with WSAPoll and read errors from WSAGetLastError. Accepted
 * sockets are switched to non-blocking explicitly, and there is no interrupted-call retry.
 */
#include "common/intake_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace velkor::net {

bool poll_readable(std::vector<PollEntry>& entries, int timeout_ms) {
    std::vector<WSAPOLLFD> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) fds[i] = {static_cast<SOCKET>(entries[i].socket), POLLRDNORM, 0};
    // With nothing to watch the call only sleeps for the timeout and reports success.
    if (fds.empty()) {
        ::Sleep(static_cast<DWORD>(timeout_ms));
        return true;
    }
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    // Unlike the POSIX version, any WSAPoll failure returns false.
    if (n == SOCKET_ERROR) return false;
    // Any revents bit, hang-up and error included, marks the entry readable.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].readable = fds[i].revents != 0;
    return true;
}

void set_non_blocking(SocketHandle socket) {
    u_long yes = 1;
    ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &yes);
}

SocketHandle accept_connection(SocketHandle listener, std::string& peer_ip, int& peer_port) {
    sockaddr_storage address{};
    int length = sizeof address;
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Made non-blocking here so that receive_some and send_some report would-block instead of
    // stalling the intake loop.
    set_non_blocking(static_cast<SocketHandle>(s));
    char text[INET6_ADDRSTRLEN] = "";
    peer_port = 0;
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        peer_port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        peer_port = ntohs(v6->sin6_port);
    }
    peer_ip = text;
    return static_cast<SocketHandle>(s);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    // The size is narrowed to int for Winsock; WSAEWOULDBLOCK gives -1 and any other error gives
    // -2.
    const int n = ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

long send_some(SocketHandle socket, const char* data, std::size_t size, int timeout_ms) {
    const SOCKET s = static_cast<SOCKET>(socket);
    for (;;) {
        // No flag is passed: Winsock raises no signal when the peer has closed, it returns an
        // error.
        const int n = ::send(s, data, static_cast<int>(size), 0);
        if (n >= 0) return n;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        WSAPOLLFD entry{s, POLLWRNORM, 0};
        // Waits up to timeout_ms for room to write, then retries the send; a timeout or a poll
        // error yields -1.
        if (::WSAPoll(&entry, 1, timeout_ms) <= 0) return -1;
    }
}

// SD_SEND ends the sending side before closesocket releases the handle.
void close_connection(SocketHandle socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
}

}  // namespace velkor::net

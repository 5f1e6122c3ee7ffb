#pragma once
// The few socket calls the request intake needs, one implementation per
// platform (intake_socket_linux.cpp, intake_socket_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::net {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

struct PollEntry {
    SocketHandle socket = kNoSocket;
    bool readable = false;  // set by poll_readable: data, a connection, or the end
};

// Waits up to `timeout_ms` for any entry to become readable; false on error.
bool poll_readable(std::vector<PollEntry>& entries, int timeout_ms);

void set_non_blocking(SocketHandle socket);

// A waiting connection of a non-blocking listener, or kNoSocket when none.
SocketHandle accept_connection(SocketHandle listener, std::string& peer_ip, int& peer_port);

// Bytes read (> 0), 0 when the peer closed, -1 when nothing is there yet,
// -2 on an error.
long receive_some(SocketHandle socket, char* buffer, std::size_t size);

// Writes what the socket takes within `timeout_ms`: bytes written, or -1.
long send_some(SocketHandle socket, const char* data, std::size_t size, int timeout_ms);

// Ends the sending side first so that a reply already written is delivered.
void close_connection(SocketHandle socket);

}  // namespace velkor::net

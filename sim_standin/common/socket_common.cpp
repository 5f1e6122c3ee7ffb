// The parts of socket.h that need no system call of their own.

#include "socket.h"

namespace standin::net {

// Loops over sendSome until every byte is out, with one deadline for the whole call, so each wait
// gets only the time left. Closed or Failed returns false at once, with part of the data possibly
// already sent.
bool sendAll(const Socket& socket, const void* data, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const IoResult r = sendSome(socket, bytes, size);
        if (r.status == IoStatus::Done) {
            bytes += r.bytes;
            size -= r.bytes;
            continue;
        }
        if (r.status != IoStatus::WouldBlock) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        waitWritable(socket, left);
    }
    return true;
}

}  // namespace standin::net

#pragma once
// The few TCP operations the stand-in and its client library need, kept
// behind this interface so the protocol and simulation code stay free of
// system calls. All sockets are IPv4/IPv6 stream sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin::net {

struct NetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

// Blocking connect; throws NetError naming the address when it fails.
Socket connectTo(const std::string& host, std::uint16_t port);
// Listens on host:port (port 0 picks a free one); throws NetError.
Socket listenOn(const std::string& host, std::uint16_t port);
std::uint16_t localPort(const Socket& socket);
// Returns an invalid socket when no connection is waiting. The accepted
// socket is non-blocking.
Socket acceptWaiting(const Socket& listener);

enum class IoStatus { Done, WouldBlock, Closed, Failed };
struct IoResult {
    IoStatus status;
    std::size_t bytes;
};
// Never block and never raise SIGPIPE.
IoResult receiveSome(const Socket& socket, void* buffer, std::size_t size);
IoResult sendSome(const Socket& socket, const void* data, std::size_t size);
// Sends everything, waiting for the peer up to `timeout` in total.
bool sendAll(const Socket& socket, const void* data, std::size_t size, std::chrono::milliseconds timeout);
// Waits until the socket can take more data, or `timeout` has passed.
void waitWritable(const Socket& socket, std::chrono::milliseconds timeout);
// True when data (or end of stream) can be read within `timeout`.
bool waitReadable(const Socket& socket, std::chrono::milliseconds timeout);

struct PollItem {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on hang-up and errors, so the read reports them
    bool writable = false;
};
void pollAll(std::vector<PollItem>& items, std::chrono::milliseconds timeout);

// Wakes a thread that sits in pollAll from another thread.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return fd_; }
    void signal();
    void drain();

private:
    int fd_ = -1;
};

}  // namespace standin::net

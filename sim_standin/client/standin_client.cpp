#include "standin_client.h"

#include "socket.h"
#include "wire_protocol.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace standin {
namespace {

using simlink::kSimFail;
using simlink::kSimOk;
using simlink::SimHandle;
using simlink::SimResult;
using wire::Op;

// kOpenTimeout bounds the whole wait for the greeting; kSendTimeout bounds each sendAll, in
// handshake and in send alike.
constexpr auto kOpenTimeout = std::chrono::seconds(5);
constexpr auto kSendTimeout = std::chrono::seconds(5);
// Size of the stack buffer readAvailable fills per call.
constexpr std::size_t kReadChunk = 64 * 1024;

struct Address {
    std::string host = "127.0.0.1";
    std::uint16_t port = wire::kDefaultPort;
};

// VELKOR_SIM_ADDRESS is "host:port" ("[v6 address]:port" also works). A value
// that is not one fails the open with a line saying so, rather than quietly
// connecting somewhere else.
std::optional<Address> addressFromEnvironment() {
    // This default is returned when the variable is unset or empty.
    Address address;
    const char* value = std::getenv("VELKOR_SIM_ADDRESS");
    if (value == nullptr || *value == '\0') return address;
    const std::string text(value);
    // The last colon splits host from port, so "[::1]:5000" gives "[::1]" and 5000, while "host:",
    // ":5000", "a:12x" and "a:70000" are all refused below.
    const auto colon = text.rfind(':');
    const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (colon == std::string::npos || colon == 0 || portText.empty() || error != std::errc() ||
        end != portText.data() + portText.size() || port == 0 || port > 65535) {
        std::cerr << "[STANDIN CLIENT] VELKOR_SIM_ADDRESS='" << text
                  << "' is not host:port (for example 127.0.0.1:7385); fix or unset it" << std::endl;
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
    address.host = text.substr(0, colon);
    // Brackets are stripped only around a host longer than two characters, so "[::1]" becomes
    // "::1" and "[]" stays as it is.
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    return address;
}

// One open connection. Sending and receiving have separate locks so the
// dispatch thread can drain messages while another thread sends a request.
class Connection {
public:
    explicit Connection(net::Socket socket) : socket_(std::move(socket)) {}

    // Sends Open and waits for the stand-in's greeting, which stays queued
    // for GetNextDispatch.
    bool handshake(const char* name) {
        // A null name travels as an empty text.
        wire::FrameWriter frame;
        frame.word(static_cast<std::uint32_t>(Op::Open)).word(nextSendId()).text(name != nullptr ? name : "");
        const auto bytes = frame.finish();
        if (!net::sendAll(socket_, bytes.data(), bytes.size(), kSendTimeout)) return false;
        // The deadline is fixed once, so repeated waits share the one budget instead of each
        // getting the full time.
        const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
        std::lock_guard lock(receiveMutex_);
        try {
            // next() may throw WireError on a bad frame, which fails the open; each pass waits
            // only for the time still left, then reads what came.
            while (!frames_.next(payload_)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !net::waitReadable(socket_, left)) return false;
                if (!readAvailable()) return false;
            }
        } catch (const wire::WireError&) {
            return false;
        }
        simlink::RecvHeader header{};
        // The first frame must hold at least a header and carry kRecvOpen; it stays in payload_,
        // and greetingPending_ makes the first nextMessage return it without reading.
        if (payload_.size() < sizeof header) return false;
        std::memcpy(&header, payload_.data(), sizeof header);
        greetingPending_ = header.id == simlink::kRecvOpen;
        return greetingPending_;
    }

    // The lock keeps frames from two threads from interleaving on the socket. broken_ latches:
    // after one failed send every later send fails without touching the socket.
    SimResult send(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(sendMutex_);
        if (broken_) return kSimFail;
        if (!net::sendAll(socket_, bytes.data(), bytes.size(), kSendTimeout)) {
            broken_ = true;
            return kSimFail;
        }
        return kSimOk;
    }

    // fetch_add returns the old value, so ids start at 1: the Open frame takes 1 and the first
    // request 2.
    std::uint32_t nextSendId() { return sendId_.fetch_add(1) + 1; }

    // Never waits: with no whole frame buffered and nothing more to read it returns kSimFail,
    // which callers treat as an empty poll.
    SimResult nextMessage(simlink::RecvHeader** message, std::uint32_t* size) {
        std::lock_guard lock(receiveMutex_);
        try {
            if (greetingPending_) {
                greetingPending_ = false;  // payload_ still holds it
            } else {
                while (!frames_.next(payload_)) {
                    if (readAvailable()) continue;
                    // Still open means just nothing yet; once the quit was handed out, a closed
                    // connection only fails.
                    if (!closed_ || quitDelivered_) return kSimFail;
                    // The stand-in was killed (or its data could not be read)
                    // without sending its quit message: to the client the
                    // simulator is gone all the same, so say so once.
                    const simlink::RecvHeader quit{sizeof(simlink::RecvHeader), 0, simlink::kRecvQuit};
                    payload_.resize(sizeof quit);
                    std::memcpy(payload_.data(), &quit, sizeof quit);
                    break;
                }
            }
        } catch (const wire::WireError& e) {
            return protocolError(e.what());
        }
        if (payload_.size() < sizeof(simlink::RecvHeader)) return protocolError("message shorter than its header");
        // Copy into 8-byte aligned storage so callers may read doubles in place.
        current_.assign((payload_.size() + 7) / 8, 0);
        std::memcpy(current_.data(), payload_.data(), payload_.size());
        auto* header = reinterpret_cast<simlink::RecvHeader*>(current_.data());
        // The header's size must equal the frame's length exactly, neither shorter nor longer.
        if (header->size != payload_.size()) return protocolError("message size does not match its frame");
        // Set for a received quit and for the one made above, so a quit is never made after the
        // client already saw one.
        if (header->id == simlink::kRecvQuit) quitDelivered_ = true;
        *message = header;
        if (size != nullptr) *size = header->size;
        return kSimOk;
    }

private:
    // Reads what has arrived without waiting; false when nothing came or the
    // connection is gone.
    bool readAvailable() {
        if (closed_) return false;
        std::uint8_t chunk[kReadChunk];
        const net::IoResult r = net::receiveSome(socket_, chunk, sizeof chunk);
        if (r.status == net::IoStatus::Done) {
            frames_.append(chunk, r.bytes);
            return true;
        }
        // WouldBlock leaves the connection open; any other status latches closed_, and
        // readAvailable then returns false without reading.
        if (r.status != net::IoStatus::WouldBlock) closed_ = true;
        return false;
    }

    // Setting closed_ stops further reads, so once the buffered frames run out the next call hands
    // out the made-up quit message.
    SimResult protocolError(const char* what) {
        std::cerr << "[STANDIN CLIENT] malformed data from the simulator stand-in (" << what
                  << "); the connection is no longer read" << std::endl;
        closed_ = true;
        return kSimFail;
    }

    // sendMutex_ guards broken_; receiveMutex_ guards closed_, the three flags after it, frames_,
    // payload_ and current_.
    net::Socket socket_;
    std::mutex sendMutex_;
    bool broken_ = false;
    std::atomic<std::uint32_t> sendId_{0};
    std::mutex receiveMutex_;
    bool closed_ = false;
    bool greetingPending_ = false;
    bool quitDelivered_ = false;
    wire::FrameBuffer frames_;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint64_t> current_;
};

// Handles are numbers into this table rather than raw pointers, so a call
// with a handle that was already closed fails instead of touching freed memory.
class Registry {
public:
    // lastId_ only grows, so ids are never reused and a closed handle stays unknown; the first
    // handle is 1, so null is never issued.
    SimHandle add(std::shared_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        const std::uintptr_t id = ++lastId_;
        connections_[id] = std::move(connection);
        return reinterpret_cast<SimHandle>(id);
    }
    // Returns a shared copy, so the connection outlives a concurrent close until this call ends.
    std::shared_ptr<Connection> find(SimHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == connections_.end() ? nullptr : it->second;
    }
    // False for an unknown handle, so closing twice fails the second time.
    bool remove(SimHandle handle) {
        std::lock_guard lock(mutex_);
        return connections_.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0;
    }

private:
    std::mutex mutex_;
    std::uintptr_t lastId_ = 0;
    std::map<std::uintptr_t, std::shared_ptr<Connection>> connections_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// A null text passes here; a text of exactly kMaxNameBytes is already refused.
bool tooLong(const char* text) {
    return text != nullptr && std::strlen(text) >= wire::kMaxNameBytes;
}

// Builds and sends one request: operation, send id, then whatever `fill`
// adds to the frame.
template <typename Fill>
SimResult request(SimHandle handle, Op op, Fill fill) {
    // An unknown or closed handle fails before any frame is built.
    const auto connection = registry().find(handle);
    if (!connection) return kSimFail;
    wire::FrameWriter frame;
    frame.word(static_cast<std::uint32_t>(op)).word(connection->nextSendId());
    fill(frame);
    return connection->send(frame.finish());
}

// The handle is set to null first, so every failing path below leaves it null.
SimResult open(SimHandle* handle, const char* name, void*, std::uint32_t, void*, std::uint32_t) {
    if (handle == nullptr) return kSimFail;
    *handle = nullptr;
    if (tooLong(name)) return kSimFail;
    const std::optional<Address> address = addressFromEnvironment();
    if (!address) return kSimFail;
    try {
        // connectTo throws NetError when the connection cannot be made; a failed handshake drops
        // the connection without registering it.
        auto connection = std::make_shared<Connection>(net::connectTo(address->host, address->port));
        if (!connection->handshake(name)) return kSimFail;
        *handle = registry().add(std::move(connection));
        return kSimOk;
    } catch (const net::NetError&) {
        // Nothing listens: the same answer the simulator's library gives
        // when the simulator is not running.
        return kSimFail;
    }
}

SimResult close(SimHandle handle) {
    return registry().remove(handle) ? kSimOk : kSimFail;
}

SimResult addToDataDefinition(SimHandle handle, std::uint32_t defineId, const char* datumName, const char* unitsName,
                              std::uint32_t datumType, float epsilon, std::uint32_t datumId) {
    // datumName must be non-null; unitsName is only checked for length.
    if (datumName == nullptr || tooLong(datumName) || tooLong(unitsName)) return kSimFail;
    return request(handle, Op::AddToDataDefinition, [&](wire::FrameWriter& f) {
        f.word(defineId).text(datumName).text(unitsName).word(datumType).real(epsilon).word(datumId);
    });
}

SimResult requestDataOnSimObject(SimHandle handle, std::uint32_t requestId, std::uint32_t defineId,
                                 std::uint32_t objectId, std::uint32_t period, std::uint32_t flags,
                                 std::uint32_t origin, std::uint32_t interval, std::uint32_t limit) {
    return request(handle, Op::RequestDataOnSimObject, [&](wire::FrameWriter& f) {
        f.word(requestId).word(defineId).word(objectId).word(period).word(flags).word(origin).word(interval).word(
            limit);
    });
}

SimResult setDataOnSimObject(SimHandle handle, std::uint32_t defineId, std::uint32_t objectId, std::uint32_t flags,
                             std::uint32_t arrayCount, std::uint32_t unitSize, void* data) {
    // An arrayCount of 0 counts as one unit; the product is taken in 64 bits so two large 32-bit
    // values cannot wrap, and it is capped at half the frame limit. arrayCount 10 with unitSize 8
    // sends an 80-byte block.
    const std::uint64_t bytes = static_cast<std::uint64_t>(arrayCount == 0 ? 1 : arrayCount) * unitSize;
    if (data == nullptr || unitSize == 0 || bytes > wire::kMaxFrameBytes / 2) return kSimFail;
    return request(handle, Op::SetDataOnSimObject, [&](wire::FrameWriter& f) {
        f.word(defineId).word(objectId).word(flags).word(arrayCount).word(unitSize).block(
            data, static_cast<std::size_t>(bytes));
    });
}

SimResult mapClientEventToSimEvent(SimHandle handle, std::uint32_t eventId, const char* eventName) {
    if (eventName == nullptr || tooLong(eventName)) return kSimFail;
    return request(handle, Op::MapClientEventToSimEvent,
                   [&](wire::FrameWriter& f) { f.word(eventId).text(eventName); });
}

SimResult addClientEventToNotificationGroup(SimHandle handle, std::uint32_t groupId, std::uint32_t eventId,
                                            std::int32_t maskable) {
    return request(handle, Op::AddClientEventToNotificationGroup, [&](wire::FrameWriter& f) {
        // The cast keeps the bits, so -1 travels as 0xFFFFFFFF.
        f.word(groupId).word(eventId).word(static_cast<std::uint32_t>(maskable));
    });
}

SimResult setNotificationGroupPriority(SimHandle handle, std::uint32_t groupId, std::uint32_t priority) {
    return request(handle, Op::SetNotificationGroupPriority,
                   [&](wire::FrameWriter& f) { f.word(groupId).word(priority); });
}

SimResult subscribeToSystemEvent(SimHandle handle, std::uint32_t eventId, const char* eventName) {
    if (eventName == nullptr || tooLong(eventName)) return kSimFail;
    return request(handle, Op::SubscribeToSystemEvent, [&](wire::FrameWriter& f) { f.word(eventId).text(eventName); });
}

SimResult transmitClientEvent(SimHandle handle, std::uint32_t objectId, std::uint32_t eventId, std::uint32_t data,
                              std::uint32_t groupId, std::uint32_t flags) {
    return request(handle, Op::TransmitClientEvent, [&](wire::FrameWriter& f) {
        f.word(objectId).word(eventId).word(data).word(groupId).word(flags);
    });
}

SimResult requestSystemState(SimHandle handle, std::uint32_t requestId, const char* state) {
    if (state == nullptr || tooLong(state)) return kSimFail;
    return request(handle, Op::RequestSystemState, [&](wire::FrameWriter& f) { f.word(requestId).text(state); });
}

SimResult getNextDispatch(SimHandle handle, simlink::RecvHeader** message, std::uint32_t* size) {
    // size may be null, message may not.
    if (message == nullptr) return kSimFail;
    const auto connection = registry().find(handle);
    if (!connection) return kSimFail;
    return connection->nextMessage(message, size);
}

}  // namespace

const simlink::SimConnectApi& clientApi() {
    // Positional initialisation: the order must match the members of SimConnectApi, or calls go to
    // the wrong function.
    static const simlink::SimConnectApi api{
        open,
        close,
        addToDataDefinition,
        requestDataOnSimObject,
        setDataOnSimObject,
        mapClientEventToSimEvent,
        addClientEventToNotificationGroup,
        setNotificationGroupPriority,
        subscribeToSystemEvent,
        transmitClientEvent,
        requestSystemState,
        getNextDispatch,
    };
    return api;
}

}  // namespace standin

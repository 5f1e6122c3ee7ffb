#pragma once
// What the stand-in and its client library say to each other over TCP.
// Every frame is a 32-bit little-endian payload length followed by the payload.
// Client to stand-in: operation, send id, then the operation's arguments
// (32-bit words, 32-bit floats, strings as a length word and bytes, with
// kNullString as the length of an absent string, byte blocks as a length
// word and bytes). Stand-in to client: one message in the simulator link's
// receive layouts, whose header size equals the payload length.

#include "simlink/simconnect_api.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin::wire {

static_assert(std::endian::native == std::endian::little, "the wire format is written as native little-endian words");

inline constexpr std::uint16_t kDefaultPort = 7385;
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kMaxFrameBytes = 1u << 20;
inline constexpr std::uint32_t kNullString = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxNameBytes = 256;

enum class Op : std::uint32_t {
    Open = 1,
    AddToDataDefinition = 2,
    RequestDataOnSimObject = 3,
    SetDataOnSimObject = 4,
    MapClientEventToSimEvent = 5,
    AddClientEventToNotificationGroup = 6,
    SetNotificationGroupPriority = 7,
    SubscribeToSystemEvent = 8,
    TransmitClientEvent = 9,
    RequestSystemState = 10,
};

inline constexpr std::uint32_t kUnknownGroup = 0xFFFFFFFFu;

#pragma pack(push, 1)
// The greeting the stand-in sends in answer to Open.
struct RecvOpen : simlink::RecvHeader {
    char applicationName[256];
    std::uint32_t applicationVersionMajor;
    std::uint32_t applicationVersionMinor;
    std::uint32_t applicationBuildMajor;
    std::uint32_t applicationBuildMinor;
    std::uint32_t simConnectVersionMajor;
    std::uint32_t simConnectVersionMinor;
    std::uint32_t simConnectBuildMajor;
    std::uint32_t simConnectBuildMinor;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
};
#pragma pack(pop)

struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FrameWriter {
public:
    FrameWriter() : bytes_(4, 0) {}
    FrameWriter& word(std::uint32_t value) { return raw(&value, sizeof value); }
    FrameWriter& real(float value) { return raw(&value, sizeof value); }
    FrameWriter& text(const char* value);  // nullptr is written as an absent string
    FrameWriter& block(const void* data, std::size_t size);
    FrameWriter& raw(const void* data, std::size_t size);
    // Fills in the length prefix and hands out the whole frame.
    std::vector<std::uint8_t> finish();

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads one payload; every read throws WireError when the payload is too short.
class FrameReader {
public:
    FrameReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t word();
    float real();
    std::optional<std::string> text();
    std::vector<std::uint8_t> block();
    bool atEnd() const { return offset_ == size_; }

private:
    const void* take(std::size_t size);
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Collects received bytes and cuts them into frames.
class FrameBuffer {
public:
    void append(const void* data, std::size_t size);
    // Moves the next complete payload into `payload`. Throws WireError when
    // the stream announces a frame longer than kMaxFrameBytes.
    bool next(std::vector<std::uint8_t>& payload);
    std::size_t pending() const { return bytes_.size() - start_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0;
};

}  // namespace standin::wire

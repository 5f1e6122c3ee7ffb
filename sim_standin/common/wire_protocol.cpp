/*
 * Encodes and decodes length-prefixed frames. FrameWriter appends fields and then stamps the
 * payload size into the first four bytes. FrameBuffer gathers bytes as they arrive and hands out
 * one complete payload at a time. FrameReader reads a payload back in the order it was written,
 * copying values in host byte order.
 */
#include "wire_protocol.h"

namespace standin::wire {

FrameWriter& FrameWriter::raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

FrameWriter& FrameWriter::text(const char* value) {
    // A null string is sent as the kNullString length with no bytes, which FrameReader::text turns
    // back into nullopt.
    if (value == nullptr) return word(kNullString);
    const std::size_t length = std::strlen(value);
    word(static_cast<std::uint32_t>(length));
    return raw(value, length);
}

FrameWriter& FrameWriter::block(const void* data, std::size_t size) {
    word(static_cast<std::uint32_t>(size));
    return raw(data, size);
}

std::vector<std::uint8_t> FrameWriter::finish() {
    // The length excludes its own four bytes; for example, a 12-byte frame stores 8.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
    std::memcpy(bytes_.data(), &length, sizeof length);
    return std::move(bytes_);
}

const void* FrameReader::take(std::size_t size) {
    // Comparing with the bytes left avoids overflowing offset_ + size when a declared length is
    // huge.
    if (size > size_ - offset_) throw WireError("frame ends early");
    const void* p = data_ + offset_;
    offset_ += size;
    return p;
}

std::uint32_t FrameReader::word() {
    std::uint32_t value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
}

float FrameReader::real() {
    float value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
}

std::optional<std::string> FrameReader::text() {
    const std::uint32_t length = word();
    if (length == kNullString) return std::nullopt;
    const auto* p = static_cast<const char*>(take(length));
    return std::string(p, length);
}

std::vector<std::uint8_t> FrameReader::block() {
    const std::uint32_t length = word();
    const auto* p = static_cast<const std::uint8_t*>(take(length));
    return std::vector<std::uint8_t>(p, p + length);
}

void FrameBuffer::append(const void* data, std::size_t size) {
    // Drop consumed bytes before growing, so the buffer stays small.
    if (start_ > 0 && start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    } else if (start_ > 65536) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

bool FrameBuffer::next(std::vector<std::uint8_t>& payload) {
    if (pending() < 4) return false;
    std::uint32_t length;
    std::memcpy(&length, bytes_.data() + start_, sizeof length);
    // The limit is checked as soon as the header is in, so a huge declared length is rejected
    // before its body is buffered.
    if (length > kMaxFrameBytes) {
        throw WireError("frame of " + std::to_string(length) + " bytes exceeds the limit");
    }
    if (pending() < 4 + static_cast<std::size_t>(length)) return false;
    const auto* p = bytes_.data() + start_ + 4;
    payload.assign(p, p + length);
    start_ += 4 + length;
    return true;
}

}  // namespace standin::wire

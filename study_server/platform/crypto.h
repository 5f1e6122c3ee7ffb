#pragma once
// Digest and random bytes from the system's crypto library: OpenSSL on Linux
// (crypto_openssl.cpp), BCrypt on Windows (crypto_windows.cpp).

#include <cstddef>
#include <string>
#include <vector>

namespace velkor::platform {

// SHA-256 of `text` as 64 lowercase hexadecimal characters. Throws
// std::runtime_error when the digest cannot be computed.
std::string sha256_hex(const std::string& text);

// `count` bytes from the system's secure random source. Returns false when it
// failed (the buffer is then left as it was).
bool secure_random_bytes(unsigned char* buffer, std::size_t count);

}  // namespace velkor::platform

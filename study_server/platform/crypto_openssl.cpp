/*
 * Computes SHA-256 digests and draws random bytes through OpenSSL's EVP and RAND interfaces.
 */
#include "study_server/platform/crypto.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velkor::platform {

std::string sha256_hex(const std::string& text) {
    // Sized for the largest digest OpenSSL offers; length reports the 32 bytes that SHA-256 fills.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest failed");
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two lowercase hex digits per byte plus the terminating NUL fit pair[3]; 32 bytes give 64
        // characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

bool secure_random_bytes(unsigned char* buffer, std::size_t count) {
    return RAND_bytes(buffer, static_cast<int>(count)) == 1;
}

}  // namespace velkor::platform

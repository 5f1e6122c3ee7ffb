/*
 * Provides the same two functions through Windows CNG (BCrypt). Each digest opens a SHA-256
 * provider and a hash object, both held by small RAII wrappers, and random bytes come from the
 * system-preferred generator.
 */
#include "study_server/platform/crypto.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace velkor::platform {

namespace {

// An NTSTATUS of zero or above means success.
bool succeeded(NTSTATUS status) { return status >= 0; }

struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle) BCryptDestroyHash(handle);
    }
};

}  // namespace

std::string sha256_hex(const std::string& text) {
    Algorithm algorithm;
    // Declared after algorithm so it is destroyed first, before the provider it was created from
    // is closed.
    Hash hash;
    std::array<unsigned char, 32> digest{};
    // The calls run in order and stop at the first failure; the wrappers release whatever was
    // already opened.
    if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !succeeded(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0)) ||
        !succeeded(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                  static_cast<ULONG>(text.size()), 0)) ||
        !succeeded(BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("SHA-256 digest failed");
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

bool secure_random_bytes(unsigned char* buffer, std::size_t count) {
    // A null algorithm handle together with this flag asks for the system's preferred random
    // generator.
    return succeeded(BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace velkor::platform

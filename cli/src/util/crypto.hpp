#pragma once
// SHA-256, the system's secure random source and AES-256-GCM, over OpenSSL's
// EVP interface. Decryption hands out plaintext only after the tag checked.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::util {

inline constexpr std::size_t kGcmKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using Sha256Digest = std::array<unsigned char, 32>;
using GcmKey = std::array<unsigned char, kGcmKeySize>;

Sha256Digest sha256(std::string_view bytes);

// `count` bytes from the secure random source; fails with the library's text.
Result<std::string> random_bytes(std::size_t count);

// A random UUID, version 4, lower-case and hyphenated; falls back on the
// kernel's source when the library has none.
std::string uuid_v4();

// Ciphertext followed by the 16-byte tag; no additional data. `nonce` must
// be 12 bytes. Fails with the library's text.
Result<std::string> aes256gcm_seal(const GcmKey& key, std::string_view nonce, std::string_view plaintext);
// The plaintext of ciphertext-and-tag; a wrong key, damaged data or a
// missing tag fails with the library's text (or "authentication failed").
Result<std::string> aes256gcm_open(const GcmKey& key, std::string_view nonce, std::string_view sealed);

}  // namespace corvane::util

#pragma once
// Authenticated encryption (AES-256-GCM, 12-byte nonce, 16-byte tag, no
// associated data) and the system's secure random source, through OpenSSL.

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::util {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// What a cipher step failed at; `setup` covers a key or nonce of the wrong
// length, `cipher` the encryption or an authentication that did not pass.
struct CipherFailure {
  enum class Step { setup, cipher } step;
  std::string reason;
};

// `count` bytes from the secure random source, or the library's message.
Result<std::string> random_bytes(std::size_t count);

// The ciphertext (as long as the plaintext) followed by the tag.
std::expected<std::string, CipherFailure> aes256_gcm_seal(std::string_view key, std::string_view nonce,
                                                          std::string_view plaintext);
// Opens ciphertext followed by its tag (the last 16 bytes). The plaintext is
// released only once the tag checks out.
std::expected<std::string, CipherFailure> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                                          std::string_view sealed);

}  // namespace corvane::util

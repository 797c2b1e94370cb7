/*
 * Hashes, draws random bytes and seals or opens AES-256-GCM messages through OpenSSL's EVP calls.
 * Sealing and opening both start from gcm_context, which hands back a ready context or null, and
 * both keep the tag behind the ciphertext in one string. library_error turns OpenSSL's per-thread
 * error queue into the text of a failed Result.
 */
#include "cli/src/util/crypto.hpp"

#include <fstream>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvane::util {

namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The library's last error text, or `fallback` when it queued none.
std::string library_error(const char* fallback) {
  // Takes the oldest queued entry; clearing the rest keeps them from being reported for a later,
  // unrelated failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// One AES-256-GCM context keyed and with its nonce set; null on failure.
Cipher gcm_context(const GcmKey& key, std::string_view nonce, bool encrypt) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  // The cipher is chosen first without key or nonce, because the nonce length can only be set once
  // the mode is known and must be set before the nonce itself is read.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1)
    return nullptr;
  // A null cipher keeps the one chosen above; this call only fills in key and nonce.
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce), enc) != 1) return nullptr;
  return ctx;
}

}  // namespace

Sha256Digest sha256(std::string_view text) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(bytes(out), static_cast<int>(count)) != 1)
    return fail(library_error("random source failed"));
  return out;
}

std::string uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), int(b.size())) != 1) {
    // RAND_bytes only fails without an entropy source; fall back on the kernel's.
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b.data()), b.size());
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10: 0xAB turns into 0x4B in byte 6 but stays 0xAB in byte 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  return text;
}

Result<std::string> aes256gcm_seal(const GcmKey& key, std::string_view nonce, std::string_view plaintext) {
  Cipher ctx = gcm_context(key, nonce, true);
  if (!ctx) return fail(library_error("cipher setup failed"));
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
    return fail(library_error("encryption failed"));
  int tail = 0;
  // GCM adds no padding, so the tail is 0 bytes; the tag can be fetched only after this call,
  // hence the order.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &tail) != 1) return fail(library_error("encryption failed"));
  written += tail;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, bytes(out) + written) != 1)
    return fail(library_error("tag failed"));
  out.resize(static_cast<std::size_t>(written) + kGcmTagSize);
  return out;
}

Result<std::string> aes256gcm_open(const GcmKey& key, std::string_view nonce, std::string_view sealed) {
  // With fewer bytes than a tag the subtraction below would wrap round; exactly 16 bytes is a
  // sealed empty text.
  if (sealed.size() < kGcmTagSize) return fail("authentication failed");
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  std::string tag(sealed.substr(ciphertext.size()));
  Cipher ctx = gcm_context(key, nonce, false);
  if (!ctx) return fail(library_error("cipher setup failed"));
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx.get(), bytes(out), &written, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1)
    return fail(library_error("decryption failed"));
  // The expected tag has to be set before EVP_DecryptFinal_ex, which compares it; what
  // EVP_DecryptUpdate wrote to `out` is unverified until then.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, bytes(tag)) != 1)
    return fail(library_error("tag failed"));
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &tail) != 1) {
    ERR_clear_error();
    return fail("authentication failed");  // nothing of `out` leaves here
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace corvane::util

#include "cli/src/util/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include <fmt/format.h>

namespace corvane::util {
namespace {

using Step = CipherFailure::Step;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// The library's last queued error, or `fallback` when it queued none.
std::string library_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::unexpected<CipherFailure> failure(Step step, std::string reason) {
  return std::unexpected(CipherFailure{step, std::move(reason)});
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// A context set up for one operation with the key and nonce checked.
std::expected<Context, CipherFailure> gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
  if (key.size() != kAesKeyBytes)
    return failure(Step::setup, fmt::format("invalid key length {}, expected {}", key.size(), kAesKeyBytes));
  if (nonce.size() != kGcmNonceBytes)
    return failure(Step::setup, fmt::format("invalid nonce length {}, expected {}", nonce.size(), kGcmNonceBytes));
  Context context(EVP_CIPHER_CTX_new());
  if (!context) return failure(Step::setup, library_error("out of memory"));
  const int init = encrypt ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce))
                           : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce));
  if (init != 1) return failure(Step::setup, library_error("cipher set-up failed"));
  return context;
}

}  // namespace

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > INT_MAX || RAND_bytes(bytes(out), static_cast<int>(count)) != 1)
    return fail(library_error("the random source failed"));
  return out;
}

std::expected<std::string, CipherFailure> aes256_gcm_seal(std::string_view key, std::string_view nonce,
                                                          std::string_view plaintext) {
  auto context = gcm_context(key, nonce, true);
  if (!context) return std::unexpected(std::move(context.error()));
  if (plaintext.size() > INT_MAX - kGcmTagBytes) return failure(Step::cipher, "plaintext too long");
  std::string out(plaintext.size() + kGcmTagBytes, '\0');
  int written = 0, final_written = 0;
  if (EVP_EncryptUpdate(context->get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(context->get(), bytes(out) + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagBytes),
                          bytes(out) + written + final_written) != 1)
    return failure(Step::cipher, library_error("encryption failed"));
  return out;
}

std::expected<std::string, CipherFailure> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                                          std::string_view sealed) {
  auto context = gcm_context(key, nonce, false);
  if (!context) return std::unexpected(std::move(context.error()));
  // Every refusal below reads the same: which check failed tells an attacker
  // nothing useful and the user nothing more.
  constexpr std::string_view kRefused = "authentication failed";
  if (sealed.size() < kGcmTagBytes || sealed.size() > INT_MAX) return failure(Step::cipher, std::string(kRefused));
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagBytes);
  std::string tag(sealed.substr(ciphertext.size()));
  std::string plaintext(ciphertext.size(), '\0');
  int written = 0, final_written = 0;
  const bool opened =
      EVP_DecryptUpdate(context->get(), bytes(plaintext), &written, bytes(ciphertext),
                        static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context->get(), bytes(plaintext) + written, &final_written) == 1;
  ERR_clear_error();
  if (!opened) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return failure(Step::cipher, std::string(kRefused));
  }
  return plaintext;
}

}  // namespace corvane::util

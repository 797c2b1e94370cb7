/*
 * Stores login profiles as files sealed with AES-256-GCM and reads them back. A save makes the
 * directory, gets the key, seals the profile's JSON and replaces the file; a load reads the file,
 * parses the payload, gets the key and opens it. Both build paths and find the key through the
 * same helpers, but only a save may create a key.
 */
#include "cli/src/native/auth/vault.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/auth/key.hpp"
#include "cli/src/native/tab_binding/private_file.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::auth {

namespace {

namespace fs = std::filesystem;

// Far beyond any profile; a larger file is not one of ours.
constexpr std::size_t kProfileFileCap = 1024 * 1024;

}  // namespace

fs::path get_auth_dir() { return get_corvane_dir() / "auth"; }

// The name goes into the path as it is, so callers must have passed it through
// validate_profile_name.
fs::path get_profile_path(std::string_view name) { return get_auth_dir() / fmt::format("{}.json", name); }

Result<std::string> encrypt_profile(const AuthProfile& profile, const util::GcmKey& key) {
  const std::string plaintext = write_profile(profile);
  // GCM loses its protection when a nonce repeats under one key, so each call draws a new one. It
  // is stored with the ciphertext because opening needs it.
  auto nonce = util::random_bytes(util::kGcmNonceSize);
  if (!nonce) return fail(fmt::format("Failed to generate IV: {}", nonce.error()));
  auto sealed = util::aes256gcm_seal(key, *nonce, plaintext);
  if (!sealed) return fail(fmt::format("Encryption failed: {}", sealed.error()));
  const std::string_view bytes = *sealed;
  // The sealed bytes are the ciphertext followed by the tag, and the payload keeps them apart: of
  // 216 bytes with a 16-byte tag, the first 200 are ciphertext.
  const std::string_view ciphertext = bytes.substr(0, bytes.size() - util::kGcmTagSize);
  EncryptedPayload payload{.authTag = util::encode_base64(bytes.substr(ciphertext.size())),
                           .data = util::encode_base64(ciphertext),
                           .encrypted = true,
                           .iv = util::encode_base64(*nonce),
                           .version = 1};
  return write_payload(payload);
}

Result<AuthProfile> decrypt_profile(const EncryptedPayload& payload, const util::GcmKey& key) {
  auto iv = util::decode_base64(payload.iv);
  if (!iv) return fail(fmt::format("Invalid base64 iv: {}", iv.error()));
  auto tag = util::decode_base64(payload.authTag);
  if (!tag) return fail(fmt::format("Invalid base64 authTag: {}", tag.error()));
  auto data = util::decode_base64(payload.data);
  if (!data) return fail(fmt::format("Invalid base64 data: {}", data.error()));
  // Checked before the cipher runs, so a wrong length gets its own message instead of a failed
  // decryption.
  if (iv->size() != util::kGcmNonceSize)
    return fail(fmt::format("Invalid iv length: {} bytes, expected {}", iv->size(), util::kGcmNonceSize));
  // The cipher reads the tag as the last 16 bytes: a tag of another length
  // simply fails authentication.
  auto plaintext = util::aes256gcm_open(key, *iv, *data + *tag);
  // A wrong key and altered data both end here, since the tag matches in neither case.
  if (!plaintext) return fail(fmt::format("Decryption failed: {}", plaintext.error()));
  if (!validation::is_valid_utf8(*plaintext))
    return fail("Decrypted data is not valid UTF-8: invalid byte sequence");
  auto profile = read_profile(*plaintext);
  if (!profile) return fail(fmt::format("Invalid profile data: {}", profile.error()));
  return profile;
}

Result<void> save_profile(const AuthProfile& profile) {
  // This has to come first: the cleanup below works on the directory it returns, and the new file
  // is written there.
  auto dir = connection::ensure_private_dirs(get_corvane_dir(), {"auth"});
  if (!dir) return fail(fmt::format("Failed to create auth dir: {}", dir.error()));
  // The first save may create the key here, before anything is sealed.
  auto key = ensure_encryption_key();
  if (!key) return fail(std::move(key.error()));
  auto text = encrypt_profile(profile, *key);
  if (!text) return fail(std::move(text.error()));
  // A whole new file replaces the old one, so a failed write never leaves a
  // half profile behind.
  const fs::path path = get_profile_path(profile.name);
  // Temporaries of killed saves ("<name>.tmp.<pid>") hold whole profiles.
  connection::remove_orphaned_temporaries(*dir, [](std::string_view name) -> std::optional<pid_t> {
    constexpr std::string_view kMark = ".tmp.";
    // The last mark counts: in "work.json.tmp.4312" the text after it is "4312". A name without
    // the mark yields no process id.
    const auto at = name.rfind(kMark);
    if (at == std::string_view::npos) return std::nullopt;
    return connection::pid_prefix(name.substr(at + kMark.size()));
  });
  if (auto written = tab_binding::replace_file(tab_binding::temp_path_for(path), path, *text); !written)
    return fail(fmt::format("Failed to write profile: {}", written.error().reason));
  return {};
}

Result<AuthProfile> load_profile(std::string_view name) {
  const fs::path path = get_profile_path(name);
  struct stat st {};
  // Gives a missing profile its own message. A link passes this test and is refused by the read
  // that follows.
  if (::lstat(path.c_str(), &st) != 0) return fail(fmt::format("Auth profile '{}' not found", name));
  auto read = util::read_regular_file(path, kProfileFileCap, util::Links::refuse);
  if (!read) return fail(fmt::format("Failed to read profile: {}", read.error().reason));
  if (!validation::is_valid_utf8(read->text))
    return fail("Profile is not valid UTF-8 -- it may use an older incompatible binary format");
  auto payload = read_payload(read->text);
  if (!payload) {
    // Text that is no payload is tried as a plain profile. The key is looked up only after this,
    // so a plain file loads even when no key is configured.
    if (auto plain = read_profile(read->text)) return plain;
    return fail("Profile is not a valid encrypted or unencrypted payload");
  }
  auto key = get_encryption_key();
  if (!key) return fail(std::move(key.error()));
  return decrypt_profile(*payload, *key);
}

}  // namespace corvane::auth

#include "cli/src/native/state/state_files.hpp"
#include "cli/src/native/state/storage_state.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kStateSuffixes = {".json", ".json.enc", ".json.previous",
                                                            ".json.enc.previous"};

util::GcmKey derive_key(std::string_view key) { return util::sha256(key); }

// U+FFFD for every byte that does not start or continue a valid sequence.
std::string replace_invalid_utf8(std::string_view text) {
  if (validation::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
    if (length > 0 && i + length <= text.size() && validation::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

Result<std::string> read_bytes(const std::string& path) {
  auto read = util::read_regular_file(path, kMaxStateBytes, util::Links::follow);
  if (!read) return fail(std::move(read.error().reason));
  return std::move(read->text);
}

Result<std::string> decrypted_text(std::string_view bytes, std::string_view key) {
  auto plain = decrypt_data(bytes, key);
  if (!plain) return plain;
  if (!validation::is_valid_utf8(*plain))
    return fail("Decrypted state is not valid UTF-8: invalid utf-8 sequence");
  return plain;
}

bool ends_with_any(std::string_view name, std::span<const std::string_view> suffixes) {
  for (auto suffix : suffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

constexpr char kKeyHyphen = '~';
constexpr char kKeyEnd = '.';

// The (key, session) readings of "{key}-{session}": one for each "-" that
// has a valid key before it. Any text after it counts as a session, so a
// name with one reading is no other pair's.
std::vector<std::size_t> key_ends(std::string_view stem) {
  std::vector<std::size_t> ends;
  for (std::size_t at = stem.find('-', 1); at != std::string_view::npos; at = stem.find('-', at + 1)) {
    if (!validation::is_valid_session_name(stem.substr(0, at))) break;  // longer prefixes hold the same fault
    ends.push_back(at);
  }
  return ends;
}

}  // namespace

std::string state_file_stem(std::string_view key, std::string_view session) {
  std::string earlier = fmt::format("{}-{}", key, session);
  if (key_ends(earlier).size() == 1) return earlier;
  std::string stem(key);
  std::replace(stem.begin(), stem.end(), '-', kKeyHyphen);
  stem += kKeyEnd;
  stem += session;
  return stem;
}

std::optional<std::string> earlier_state_file_stem(std::string_view key, std::string_view session) {
  std::string earlier = fmt::format("{}-{}", key, session);
  if (state_file_stem(key, session) == earlier) return std::nullopt;
  return earlier;
}

std::optional<std::string> state_file_key(std::string_view stem) {
  const auto ends = key_ends(stem);
  if (ends.size() == 1) return std::string(stem.substr(0, ends.front()));
  if (!ends.empty()) return std::nullopt;
  const auto end = stem.find(kKeyEnd);
  if (end == std::string_view::npos) return std::nullopt;
  std::string key(stem.substr(0, end));
  if (key.find('-') != std::string::npos) return std::nullopt;  // no name of this form
  std::replace(key.begin(), key.end(), kKeyHyphen, '-');
  if (!validation::is_valid_session_name(key)) return std::nullopt;
  return key;
}

std::optional<std::string> encryption_key() {
  auto key = env::get("CORVANE_ENCRYPTION_KEY");
  if (!key || !validation::is_valid_utf8(*key)) return std::nullopt;
  return key;
}

Result<std::string> encrypt_data(std::string_view plaintext, std::string_view key) {
  auto nonce = util::random_bytes(util::kGcmNonceSize);
  if (!nonce) return fail(fmt::format("Failed to generate nonce: {}", nonce.error()));
  auto sealed = util::aes256gcm_seal(derive_key(key), *nonce, plaintext);
  if (!sealed) return fail(fmt::format("Encryption failed: {}", sealed.error()));
  return *nonce + *sealed;
}

Result<std::string> decrypt_data(std::string_view data, std::string_view key) {
  if (data.size() < util::kGcmNonceSize + 1) return fail("Ciphertext too short");
  auto opened = util::aes256gcm_open(derive_key(key), data.substr(0, util::kGcmNonceSize),
                                     data.substr(util::kGcmNonceSize));
  if (!opened) return fail(fmt::format("Decryption failed: {}", opened.error()));
  return opened;
}

bool is_encrypted_state_path(std::string_view path) {
  static constexpr std::array<std::string_view, 2> kEncrypted = {".json.enc", ".json.enc.previous"};
  return ends_with_any(path, kEncrypted);
}

bool is_state_file(const fs::path& path) {
  if (!path.has_filename()) return false;
  return ends_with_any(replace_invalid_utf8(path.filename().native()), kStateSuffixes);
}

Result<std::string> read_state_json(const std::string& path) {
  const auto key = encryption_key();
  const std::string name = replace_invalid_utf8(fs::path(path).filename().native());
  if (is_encrypted_state_path(name)) {
    if (!key) return fail("Encrypted state file requires CORVANE_ENCRYPTION_KEY");
    auto bytes = read_bytes(path);
    if (!bytes) return fail(fmt::format("Failed to read state from {}: {}", path, bytes.error()));
    return decrypted_text(*bytes, *key);
  }
  auto text = read_bytes(path);
  if (text && !validation::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (text) return text;
  if (!key) return fail(fmt::format("Failed to read state from {}: {}", path, text.error()));
  auto sibling = read_bytes(path + ".enc");
  if (!sibling) return fail(fmt::format("Failed to read state from {}: {}", path, text.error()));
  return decrypted_text(*sibling, *key);
}

Result<void> validate_state_file(const std::string& path) {
  auto text = read_state_json(path);
  if (!text) return fail(std::move(text.error()));
  auto document = state_from_text(*text);
  if (!document) return fail(fmt::format("Invalid state file: {}", document.error()));
  return Result<void>{};
}

fs::path get_sessions_dir_for_namespace(std::optional<std::string_view> ns) {
  auto home = connection::home_directory();
  fs::path base = home ? *home / ".corvane" : connection::system_temp_dir() / "corvane";
  std::string safe = ns ? validation::sanitize_session_component(*ns) : std::string();
  if (safe.empty()) return base / "sessions";
  return base / "namespaces" / safe / "state" / "sessions";
}

Result<fs::path> ensure_sessions_dir_for_namespace(std::optional<std::string_view> ns) {
  auto home = connection::home_directory();
  fs::path base = home ? *home : connection::system_temp_dir();
  std::string top = home ? ".corvane" : "corvane";
  std::string safe = ns ? validation::sanitize_session_component(*ns) : std::string();
  if (safe.empty()) return connection::ensure_private_dirs(base, {top, "sessions"});
  return connection::ensure_private_dirs(base, {top, "namespaces", safe, "state", "sessions"});
}

Result<void> write_state_file(const std::string& path, std::string_view bytes) {
  return connection::write_file(path, bytes, 0600);
}

std::string path_text(const fs::path& path) { return replace_invalid_utf8(path.native()); }

}  // namespace corvane::state

/*
 * Finds, parses and creates the 256-bit key that login profiles are sealed with. Both public
 * lookups go through one private lookup, which tries the environment variable first and the key
 * file second, and tells with a failure whether anything was configured at all. One of them passes
 * a failure on as an error; the other, used for saving, goes on to generate and store a key when
 * nothing was configured. Nothing is cached, so a changed variable or file counts from the next
 * call.
 */
#include "cli/src/native/auth/key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::auth {

namespace {

namespace fs = std::filesystem;

// A key file holds 65 bytes; anything much larger is not one.
constexpr std::size_t kKeyFileCap = 64 * 1024;

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; the caller must test for -1
// before it combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(const util::GcmKey& key) {
  std::string out;
  out.reserve(key.size() * 2);
  // The leading zero keeps the text at 64 characters, the only length parse_key_hex accepts: byte
  // 10 becomes "0a", not "a".
  for (unsigned char byte : key) out += fmt::format("{:02x}", byte);
  return out;
}

// Why the lookup found no key: nothing configured (a save may create one),
// or a configured key that cannot be used.
struct LookupFailure {
  // Only true lets ensure_encryption_key generate a key; with false the message goes back to its
  // caller.
  bool nothing_configured = false;
  std::string message;
};

// Why the variable's value is no key; only a value that is not empty is
// told that state files take it as their passphrase.
std::string no_key_in_variable(std::string_view value) {
  if (value.empty())
    return fmt::format("{} is empty. Set it to a 64-character hex string (256 bits) for login profiles, generated "
                       "with: openssl rand -hex 32, or unset it to use the key file.",
                       kEncryptionKeyVariable);
  return fmt::format("{} should be a 64-character hex string (256 bits) for login profiles: state files take a "
                     "passphrase and are encrypted with this one, login profiles are not. Generate one with: "
                     "openssl rand -hex 32",
                     kEncryptionKeyVariable);
}

std::expected<util::GcmKey, LookupFailure> look_up_key() {
  auto variable = env::get(kEncryptionKeyVariable);
  // An empty value still enters this branch and fails, whereas a value that is not valid UTF-8 is
  // passed over and the key file decides.
  if (variable && validation::is_valid_utf8(*variable)) {
    if (auto key = parse_key_hex(*variable)) return *key;
    return std::unexpected(LookupFailure{false, no_key_in_variable(*variable)});
  }
  const fs::path path = key_file_path();
  struct stat st {};
  // lstat looks at the entry itself, so a dangling link counts as present and fails in the read
  // below, which refuses links, instead of being taken for a missing key.
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(LookupFailure{
        true, fmt::format("Encryption key required. Set {} or ensure {} exists.", kEncryptionKeyVariable,
                          path.string())});
  auto read = util::read_regular_file(path, kKeyFileCap, util::Links::refuse);
  if (!read)
    return std::unexpected(LookupFailure{false, fmt::format("Failed to read encryption key file: {}", read.error().reason)});
  if (!validation::is_valid_utf8(read->text))
    return std::unexpected(LookupFailure{false, "Failed to read encryption key file: stream did not contain valid UTF-8"});
  if (auto key = parse_key_hex(read->text)) return *key;
  return std::unexpected(LookupFailure{
      false, fmt::format("Invalid encryption key in {}. Expected 64-character hex string.", path.string())});
}

// A new key file, created exclusively and never through a link.
Result<void> write_key_file(const fs::path& path, std::string_view text) {
  // O_EXCL makes the open fail when the entry already exists, so a key that another process stored
  // since the lookup is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  util::UniqueFd file(fd);
  while (!text.empty()) {
    // One call may take only part of the text: if 40 of 65 bytes are written, remove_prefix leaves
    // 25 for the next round.
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // The reason is copied before unlink, which can change errno. A partial file must not stay,
      // or later lookups would find it and report an invalid key.
      std::string reason = std::strerror(errno);
      ::unlink(path.c_str());
      return fail(std::move(reason));
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // release hands the descriptor to this explicit close, so that its error is seen and the
  // destructor does not close it again.
  if (::fsync(fd) != 0 || ::close(file.release()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(path.c_str());
    return fail(std::move(reason));
  }
  return {};
}

}  // namespace

fs::path get_corvane_dir() {
  if (auto home = connection::home_directory()) return *home / ".corvane";
  return connection::system_temp_dir() / "corvane";
}

fs::path key_file_path() { return get_corvane_dir() / ".encryption-key"; }

std::optional<util::GcmKey> parse_key_hex(std::string_view text) {
  const std::string_view digits = util::trim_unicode(text);
  util::GcmKey key{};
  // Counted after trimming, so the line feed that ensure_encryption_key appends does not matter.
  if (digits.size() != 2 * key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(digits[2 * i]), low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit fills the upper four bits: "a7" gives 10 << 4 | 7 = 167.
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return key;
}

Result<util::GcmKey> get_encryption_key() {
  auto key = look_up_key();
  if (!key) return fail(std::move(key.error().message));
  return *key;
}

Result<util::GcmKey> ensure_encryption_key() {
  auto found = look_up_key();
  if (found) return *found;
  // A configured but unusable key stops here, because profiles sealed under it could not be opened
  // with a new one.
  if (!found.error().nothing_configured) return fail(std::move(found.error().message));

  auto random = util::random_bytes(util::kGcmKeySize);
  if (!random) return fail(fmt::format("Failed to generate key: {}", random.error()));
  util::GcmKey key{};
  std::copy(random->begin(), random->end(), key.begin());
  const fs::path base = get_corvane_dir();
  if (auto made = connection::ensure_private_dirs(base, {}); !made)
    return fail(fmt::format("Failed to create directory: {}", made.error()));
  const fs::path path = base / ".encryption-key";
  if (auto wrote = write_key_file(path, to_hex(key) + "\n"); !wrote)
    return fail(fmt::format("Failed to write encryption key: {}", wrote.error()));
  // Printed only once the file is written and synced, so the notice never announces a key that was
  // not stored.
  std::fputs(fmt::format("[corvane] Auto-generated encryption key at {} -- back up this file or set {}\n",
                         path.string(), kEncryptionKeyVariable)
                 .c_str(),
             stderr);
  return key;
}

}  // namespace corvane::auth

#pragma once
// State files: where they live, which names count, how they are read
// (decrypted where the name says so) and written, and the encrypted form:
// a 12-byte random nonce, the AES-256-GCM ciphertext of the document text
// and the 16-byte tag; the key is the SHA-256 of CORVANE_ENCRYPTION_KEY.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/result.hpp"

namespace corvane::state {

// The largest state file read.
inline constexpr std::size_t kMaxStateBytes = std::size_t{256} << 20;

// CORVANE_ENCRYPTION_KEY when set (an empty value too) and valid UTF-8.
std::optional<std::string> encryption_key();

// The encrypted file's bytes; fails with "Failed to generate nonce: {}" or
// "Encryption failed: {}".
Result<std::string> encrypt_data(std::string_view plaintext, std::string_view key);
// The plaintext; fails with "Ciphertext too short" (under 13 bytes) or
// "Decryption failed: {}".
Result<std::string> decrypt_data(std::string_view data, std::string_view key);

// The name ends with ".json.enc" or ".json.enc.previous".
bool is_encrypted_state_path(std::string_view path);
// The file name ends with ".json", ".json.enc", ".json.previous" or
// ".json.enc.previous"; a path without a file name is none.
bool is_state_file(const std::filesystem::path& path);

// The document text of a state file, decrypted when its name says so; a
// plain name that cannot be read falls back to the name with ".enc" while a
// key is set. Fails with "Encrypted state file requires
// CORVANE_ENCRYPTION_KEY", "Failed to read state from {}: {}", the
// decryption's texts or "Decrypted state is not valid UTF-8: {}".
Result<std::string> read_state_json(const std::string& path);
// The file reads and holds a storage-state document; else the reading's
// message or "Invalid state file: {}".
Result<void> validate_state_file(const std::string& path);

// ~/.corvane/sessions, or ~/.corvane/namespaces/<ns>/state/sessions for a
// namespace with a path-safe form; <temp>/corvane instead of ~/.corvane
// without a home directory. Only computed.
std::filesystem::path get_sessions_dir_for_namespace(std::optional<std::string_view> ns);
// The same directory, every level the engine creates made 0700 and checked
// to be this user's real directory; the refusal's text on failure.
Result<std::filesystem::path> ensure_sessions_dir_for_namespace(std::optional<std::string_view> ns);

// The name of the state of a restore key under a session, before ".json":
// no other key and session give it. "{key}-{session}" when that can be
// read in no other way (work-default); else, since a "-" may end the key or
// belong to it (a-b-c: key a-b with session c, or key a with session b-c),
// the key with each "-" written "~", then ".", then the session (a~b.c and
// a.b-c). A name of the second form never reads as one of the first, as its
// key holds no "-" and the "." cannot be a key's. The key must be a valid
// session name.
std::string state_file_stem(std::string_view key, std::string_view session);
// "{key}-{session}", the name such a state had before, when it is not the
// name now: a name that other keys' states had too.
std::optional<std::string> earlier_state_file_stem(std::string_view key, std::string_view session);
// The restore key whose state a file of this name (before ".json") holds,
// when the name tells it for certain: a name of either form above; none for
// an earlier name that several keys' states had, or any other name.
std::optional<std::string> state_file_key(std::string_view stem);

// Writes a whole state file in one write: a new file is created 0600 (it
// holds every cookie); only a regular file is written. The system's text on
// failure.
Result<void> write_state_file(const std::string& path, std::string_view bytes);

// A path as UTF-8 text, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace corvane::state

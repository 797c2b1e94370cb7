#pragma once
// The vault's 256-bit key: from CORVANE_ENCRYPTION_KEY (exactly 64
// hexadecimal digits) or from the key file in the base directory, created on
// the first save when neither is there. Looked up afresh on every use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/crypto.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::auth {

inline constexpr const char* kEncryptionKeyVariable = "CORVANE_ENCRYPTION_KEY";

// <home>/.corvane, or <system temp>/corvane when the home is unknown.
std::filesystem::path get_corvane_dir();
// <base>/.encryption-key
std::filesystem::path key_file_path();

// The 32 bytes of 64 hexadecimal digits (either case) with Unicode white
// space around them; nothing for any other text.
std::optional<util::GcmKey> parse_key_hex(std::string_view text);

// The variable's key (a malformed value fails; the file is not read), else
// the key file's; fails when neither is there ("Encryption key required.
// Set {} or ensure {} exists.") or the file is unreadable or malformed.
Result<util::GcmKey> get_encryption_key();

// As `get_encryption_key`, but when no key is configured at all a new random
// key is written to a new key file (0600, in a private base directory) and
// one notice goes to standard error.
Result<util::GcmKey> ensure_encryption_key();

}  // namespace corvane::auth

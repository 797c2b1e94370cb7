#pragma once
// The credential vault's files: one encrypted profile file per name in the
// auth directory, under the key of auth/key. No state in memory: every call
// works on the files and looks the key up afresh. Every failure is the
// message the user sees.

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/src/native/auth/profile.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::auth {

// <base>/auth and <base>/auth/<name>.json.
std::filesystem::path get_auth_dir();
std::filesystem::path get_profile_path(std::string_view name);

// The profile file's text: the payload of the profile's compact JSON sealed
// under `key` with a fresh nonce.
Result<std::string> encrypt_profile(const AuthProfile& profile, const util::GcmKey& key);
// The profile sealed in `payload`.
Result<AuthProfile> decrypt_profile(const EncryptedPayload& payload, const util::GcmKey& key);

// Writes the profile's file (named by its `name`, which the caller checked):
// the auth directory made private, the key ensured, the file replaced whole
// and 0600.
Result<void> save_profile(const AuthProfile& profile);
// The profile of that name, password included; a plain (unencrypted)
// profile file is taken as it stands. Never writes anything.
Result<AuthProfile> load_profile(std::string_view name);

}  // namespace corvane::auth

#pragma once
// A login profile of the credential vault and the encrypted form its file
// holds, with their JSON readings and writings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::auth {

struct AuthProfile {
  std::string name;
  std::string url;
  std::string username;
  std::string password;
  std::optional<std::string> usernameSelector{};
  std::optional<std::string> passwordSelector{};
  std::optional<std::string> submitSelector{};
  std::optional<std::string> createdAt{};
  std::optional<std::string> lastLoginAt{};

  static constexpr auto json_record() {
    return json::record("AuthProfile", json::field("name", &AuthProfile::name),
                        json::field("url", &AuthProfile::url), json::field("username", &AuthProfile::username),
                        json::field("password", &AuthProfile::password),
                        json::field("usernameSelector", &AuthProfile::usernameSelector),
                        json::field("passwordSelector", &AuthProfile::passwordSelector),
                        json::field("submitSelector", &AuthProfile::submitSelector),
                        json::field("createdAt", &AuthProfile::createdAt),
                        json::field("lastLoginAt", &AuthProfile::lastLoginAt));
  }
};

// A profile file's encrypted form; every member Base64 but the two markers,
// which are read and never judged.
struct EncryptedPayload {
  std::string authTag;
  std::string data;
  bool encrypted = true;
  std::string iv;
  std::uint64_t version = 1;

  static constexpr auto json_record() {
    return json::record("EncryptedPayload", json::field("authTag", &EncryptedPayload::authTag),
                        json::field("data", &EncryptedPayload::data),
                        json::field("encrypted", &EncryptedPayload::encrypted),
                        json::field("iv", &EncryptedPayload::iv),
                        json::field("version", &EncryptedPayload::version));
  }
};

// Compact JSON, keys in the record's order, absent members left out.
std::string write_profile(const AuthProfile& profile);
// Pretty-printed (two spaces), keys sorted, no final line feed.
std::string write_payload(const EncryptedPayload& payload);

// Text to a record: the reader's messages ("missing field `name`" ...);
// nothing but white space may follow the object. A payload's `version` must
// fit 32 bits.
Result<AuthProfile> read_profile(std::string_view text);
Result<EncryptedPayload> read_payload(std::string_view text);

// Non-empty ASCII letters, digits, "_" and "-"; else "Invalid profile name
// '{}'. Must match /^[a-zA-Z0-9_-]+$/".
Result<void> validate_profile_name(std::string_view name);

}  // namespace corvane::auth

/*
 * Turns profiles and their encrypted payloads into JSON text and back, and checks profile names. A
 * profile is written member by member into an order-keeping object, while payloads and both
 * readings go through the records declared with the structs. A new profile member therefore has to
 * be added to the record and to write_profile.
 */
#include "cli/src/native/auth/profile.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvane::auth {

namespace {

using Ordered = nlohmann::ordered_json;

void put_optional(Ordered& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

std::string dump(const auto& value, int indent) {
  // Invalid UTF-8 in a string becomes the replacement character; the library's default handler
  // would throw. An indent of -1 gives a single line.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool profile_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string write_profile(const AuthProfile& profile) {
  Ordered out = Ordered::object();
  out["name"] = profile.name;
  out["url"] = profile.url;
  out["username"] = profile.username;
  out["password"] = profile.password;
  put_optional(out, "usernameSelector", profile.usernameSelector);
  put_optional(out, "passwordSelector", profile.passwordSelector);
  put_optional(out, "submitSelector", profile.submitSelector);
  put_optional(out, "createdAt", profile.createdAt);
  put_optional(out, "lastLoginAt", profile.lastLoginAt);
  return dump(out, -1);
}

std::string write_payload(const EncryptedPayload& payload) { return dump(json::to_json(payload), 2); }

Result<AuthProfile> read_profile(std::string_view text) { return json::from_text<AuthProfile>(text); }

Result<EncryptedPayload> read_payload(std::string_view text) {
  auto payload = json::from_text<EncryptedPayload>(text);
  // The member is 64 bits wide, so 4294967296 can be read and is then turned down here.
  if (payload && payload->version > std::numeric_limits<std::uint32_t>::max())
    return fail(json::invalid_value(std::to_string(payload->version), "u32"));
  return payload;
}

Result<void> validate_profile_name(std::string_view name) {
  // all_of holds for an empty range, so emptiness needs its own test. Neither "/" nor "." passes,
  // which keeps the file path inside the auth directory.
  if (name.empty() || !std::ranges::all_of(name, profile_name_byte))
    return fail(fmt::format("Invalid profile name '{}'. Must match /^[a-zA-Z0-9_-]+$/", name));
  return {};
}

}  // namespace corvane::auth

/*
 * Reads provider settings from the environment and prepares text for URLs. The typed readers build
 * on `setting`, so a value that is not valid UTF-8 counts as unset throughout, while an empty one
 * counts as set.
 */
#include "cli/src/native/providers/settings.hpp"

#include <charconv>

#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::providers {

std::optional<std::string> setting(const char* name) {
  auto value = env::get(name);
  if (value && !validation::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // One leading "+" is accepted, so "+5" gives 5; from_chars takes no sign for an unsigned type,
  // so "++5" and "-5" fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "300s" is rejected, not read as 300, and so is a value beyond
  // 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t u64_setting(const char* name, std::uint64_t fallback) {
  auto value = setting(name);
  if (!value) return fallback;
  return parse_u64(*value).value_or(fallback);
}

bool switch_setting(const char* name, bool fallback) {
  auto value = setting(name);
  if (!value) return fallback;
  // The fallback applies only when unset: "yes" or an empty value gives false even where the
  // fallback is true.
  return *value == "1" || util::ascii_iequals(*value, "true");
}

// The result points into `text`, so it must not outlive the caller's string.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string service_base_url(const char* test_variable, std::string_view public_url) {
  auto test_url = setting(test_variable);
  return std::string(without_trailing_slashes(test_url ? *test_url : public_url));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> id_text(const json::Json* value) {
  if (!value) return std::nullopt;
  std::string text;
  if (value->is_string()) text = value->get<std::string>();
  else if (value->is_number()) text = json::dump(*value);
  // A numeric id such as 42 becomes "42"; an empty string or another JSON type counts as no id.
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace corvane::providers

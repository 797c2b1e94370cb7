/*
 * Reads one key of a JSON command as a C++ value, giving nullopt when the key is missing or its
 * value does not fit, so that callers can supply a default with value_or. No error is reported, so
 * a caller cannot tell a missing key from a mistyped one.
 */
#include "cli/src/native/actions/interaction/command_values.hpp"

#include <limits>

#include "cli/src/native/actions/state.hpp"

namespace corvane::actions {

std::optional<double> number_key(const json::Json& command, std::string_view key) {
  const json::Json* value = json::member(command, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::uint64_t> whole_key(const json::Json& command, std::string_view key) {
  const json::Json* value = json::member(command, key);
  return value ? non_negative_integer(*value) : std::nullopt;
}

std::optional<std::int64_t> signed_key(const json::Json& command, std::string_view key) {
  const json::Json* value = json::member(command, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto whole = value->get<std::uint64_t>();
    // Compared while still unsigned, because the cast would turn 2^63 into a negative number.
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(whole);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> low_bits_key(const json::Json& command, std::string_view key) {
  auto value = signed_key(command, key);
  if (!value) return std::nullopt;
  // Drops the high bits instead of rejecting the value: 4294967298, which is 2^32 + 2, gives 2,
  // and 4294967295 gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<bool> bool_key(const json::Json& command, std::string_view key) {
  const json::Json* value = json::member(command, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> text_key(const json::Json& command, std::string_view key) {
  const std::string* value = json::text_member(command, key);
  return value ? std::optional(*value) : std::nullopt;
}

}  // namespace corvane::actions

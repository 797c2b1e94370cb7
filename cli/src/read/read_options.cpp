/*
 * Fills a ReadOptions from the members of one JSON command. Each field starts at its default and
 * is replaced when its member has a usable type; the first value that counts as an error ends the
 * parse, and the partly filled options are dropped.
 */
#include "cli/src/read/read_options.hpp"

#include <fmt/format.h>

namespace corvane::read {

using json::Json;
using json::member;

Result<ReadOptions> options_from_command(const Json& command) {
  ReadOptions options;
  const Json* timeout = member(command, "timeout");
  // The sign is checked before the unsigned read, which would turn -1 into a huge timeout. A
  // negative, fractional or text value leaves the default of 10000.
  if (timeout && timeout->is_number_integer() &&
      (timeout->is_number_unsigned() || timeout->get<std::int64_t>() >= 0)) {
    options.timeout_ms = timeout->get<std::uint64_t>();
    if (options.timeout_ms == 0) return fail("Read timeout must be greater than 0");
  }
  if (const std::string* llms = json::text_member(command, "llms")) {
    if (*llms == "index") options.llms = LlmsMode::Index;
    else if (*llms == "full") options.llms = LlmsMode::Full;
    else return fail(fmt::format("Invalid read --llms value '{}': expected index or full", *llms));
  }
  if (const Json* headers = member(command, "headers")) {
    if (!headers->is_object()) return fail("read headers must be a JSON object");
    for (const auto& [name, value] : headers->items())
      if (value.is_string()) options.headers.emplace_back(name, value.get<std::string>());
  }
  if (const Json* allowed = member(command, "allowedDomains"); allowed && allowed->is_array())
    for (const auto& entry : *allowed)
      if (entry.is_string()) options.allowed_domains.push_back(entry.get<std::string>());
  // Only JSON true sets a flag: 1 and "true" count as unset.
  auto flag = [&](std::string_view key) {
    const Json* value = member(command, key);
    return value && *value == Json(true);
  };
  options.raw = flag("raw");
  options.require_md = flag("requireMd");
  options.outline = flag("outline");
  if (const std::string* filter = json::text_member(command, "filter")) options.filter = *filter;
  return options;
}

}  // namespace corvane::read

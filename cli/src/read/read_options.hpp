#pragma once
// The options of one read command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/util/http.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::read {

enum class LlmsMode { Index, Full };

using DomainSets = std::vector<std::vector<std::string>>;

struct ReadOptions {
  std::uint64_t timeout_ms = 10000;  // each request, redirects and body included; never 0
  std::optional<LlmsMode> llms;
  http::Headers headers;  // the caller's extra headers, name and value as given
  std::vector<std::string> allowed_domains;  // the command's own entries, verbatim
  DomainSets extra_domain_sets;  // further lists every URL must satisfy (the session's)
  bool raw = false;
  bool require_md = false;
  bool outline = false;
  std::optional<std::string> filter;
};

// The command's `timeout`, `llms`, `headers`, `allowedDomains`, `raw`,
// `requireMd`, `outline` and `filter`, read leniently; fails only on a 0
// timeout, an unknown llms mode and headers that are not an object.
Result<ReadOptions> options_from_command(const json::Json& command);

}  // namespace corvane::read

#pragma once
// The launch inputs refused while the session is confined to allowed domains:
// they would let pages run, or saved origins be replayed, before the
// containment is installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The command's `allowedDomains`: a text split at ",", or the text items of an
// array; any other value (null included) an empty list. Items trimmed and
// lower-cased, empty ones dropped. None only when the key is absent.
std::optional<std::vector<std::string>> allowed_domains_from_launch_command(const json::Json& command);

struct LaunchRestrictionInputs {
  std::vector<std::string> allowed_domains;
  std::vector<std::string> args;
  std::optional<std::string> cdp_url;
  std::optional<std::uint64_t> cdp_port;
  bool auto_connect = false;
  std::optional<std::string> profile;
  std::optional<std::string> provider;
  std::optional<std::string> restore_key;
  std::optional<std::string> storage_state;
};

// Accepts everything with an empty list; otherwise refuses, first match: a
// restore key, a storage-state file, a DevTools URL or port, auto-connect, a
// profile, the iOS or Safari provider, a refused browser argument.
Result<void> ensure_allowed_domains_supported_for_launch(const LaunchRestrictionInputs& inputs);

// The description of the first refused argument: "a startup URL", "a startup
// URL or path", or the switch ("--app", "--user-data-dir" ...).
std::optional<std::string> allowed_domains_disallowed_chrome_arg(const std::vector<std::string>& args);

// The switch an argument names: after "--", "-" or "/", up to "=" or a space;
// none for an empty name or one holding "/" or "\".
std::optional<std::string> chrome_switch_name(std::string_view arg);

}  // namespace corvane::actions

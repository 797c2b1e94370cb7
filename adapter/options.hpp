#pragma once
// The options of a NativeBrowser: the binding's own (autosave interval,
// dashboard) beside the engine options, which are applied over the session
// state built from the environment.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/src/util/result.hpp"

namespace corvane::actions { struct DaemonState; }

namespace corvane::adapter {

struct DashboardConfig {
  std::optional<bool> enabled;
  std::optional<std::uint16_t> port;
  std::optional<std::string> cli_version;
};

// `dashboard`: a boolean or a DashboardConfig.
using DashboardOption = std::variant<bool, DashboardConfig>;

// Each given option replaces what the session state took from the environment.
struct EngineOptions {
  std::optional<std::string> session;
  std::optional<std::string> restore_key;
  std::optional<std::string> restore_save;
  std::optional<std::string> restore_check_url;
  std::optional<std::string> restore_check_text;
  std::optional<std::string> restore_check_fn;
  std::optional<std::string> namespace_name;  // key "namespace"
  std::optional<std::uint64_t> default_timeout_ms;
  std::optional<std::string> allowed_domains;
  std::optional<std::string> engine;
  std::optional<std::string> action_policy;
  std::optional<std::vector<std::string>> confirm_actions;
  std::optional<bool> no_auto_dialog;
};

struct NativeBrowserOptions {
  std::optional<std::uint64_t> autosave_interval_ms;
  std::optional<DashboardOption> dashboard;
  EngineOptions engine;
};

// One JSON object of the keys above (absent text: no options). Unknown keys
// are ignored, a known key given twice, a wrong type or anything after the
// object fails with "invalid native options JSON: {}" (the reader's text and
// position in the braces).
Result<NativeBrowserOptions> parse_native_options(std::optional<std::string_view> text);

// On for `true` and for a config whose `enabled` is not false.
bool dashboard_enabled(const std::optional<DashboardOption>& option);
std::optional<std::uint16_t> dashboard_port(const std::optional<DashboardOption>& option);
std::optional<std::string> dashboard_cli_version(const std::optional<DashboardOption>& option);

inline constexpr std::uint64_t kDefaultAutosaveIntervalMs = 30000;
// The option, else CORVANE_AUTOSAVE_INTERVAL_MS as an unsigned decimal (an
// optional "+", digits only, within 64 bits), else (also for an unreadable
// variable) 30000. 0 turns the periodic save off.
std::uint64_t autosave_interval_ms(std::optional<std::uint64_t> option);

// The session state from the environment with the options applied over it.
// The namespace comes from the options alone. Fails with "Invalid restore
// save policy '{}'. Use auto, always, or never." or the policy file's load
// error; no state survives a failure.
Result<std::unique_ptr<actions::DaemonState>> configure(EngineOptions options);

}  // namespace corvane::adapter

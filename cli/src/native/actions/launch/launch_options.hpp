#pragma once
// The launch options a launch asks for: from the launch command's keys, with
// their environment fallbacks, or from the environment alone.
//
// Environment texts count as absent when unset or not valid UTF-8; a set text
// is taken unchanged, also when empty. Lists (CORVANE_EXTENSIONS, CORVANE_ARGS,
// CORVANE_ENABLE, CORVANE_INIT_SCRIPTS) split at "," and newlines, items
// trimmed, empty items dropped.

#include <optional>
#include <string>
#include <vector>

#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

// The variable's text when it is set and valid UTF-8, taken unchanged.
std::optional<std::string> env_text(const char* name);

// CORVANE_HEADED, CORVANE_WEBGPU, CORVANE_NO_XVFB: exactly "1" or "true".
bool headed_from_env();
bool webgpu_from_env();
bool no_xvfb_from_env();
// CORVANE_HIDE_SCROLLBARS: false for "", "0", "no", "false" (ASCII case
// ignored, no trimming); true otherwise and when unset.
bool hide_scrollbars_from_env();

// The command's boolean `webgpu`, `noXvfb` or `hideScrollbars`, else the
// environment's value.
bool webgpu_from_launch_cmd(const json::Json& command);
bool no_xvfb_from_launch_cmd(const json::Json& command);
bool hide_scrollbars_from_launch_cmd(const json::Json& command);

// The engine of a launch that names none: the session's `engine` option,
// else CORVANE_ENGINE as given; none for Chrome.
std::optional<std::string> launch_engine(const std::optional<std::string>& engine_option);

// CORVANE_ENABLE and CORVANE_INIT_SCRIPTS as lists; empty when unset.
std::vector<std::string> launch_enable_features_from_env();
std::vector<std::string> launch_init_script_paths_from_env();

// The options the environment asks for. `allowed_domains_active` is true when
// CORVANE_ALLOWED_DOMAINS holds anything but white space; no viewport, no CA
// trust, no NSS home.
cdp::LaunchOptions launch_options_from_env();

// The options of a `launch` command's keys (storageState, profile, extensions,
// args, executablePath, proxy, allowFileAccess, userAgent, ignoreHTTPSErrors,
// colorScheme, downloadPath, hideScrollbars, webgpu, webmcp, noXvfb, headless)
// with their environment fallbacks. A key of the wrong JSON type counts as
// absent. `allowed_domains_active`, the CA fields and the NSS home are left
// for the caller.
cdp::LaunchOptions launch_options_from_command(const json::Json& command);

}  // namespace corvane::actions

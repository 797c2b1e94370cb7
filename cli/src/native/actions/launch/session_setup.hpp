#pragma once
// SessionSetup: the emulation, network settings and init scripts that must
// hold on every page of the session. Filled at launch and by the emulation
// and network commands; replayed on each new page's protocol session before
// its first document.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

struct DaemonState;

struct EmulatedMedia {
  std::optional<std::string> media;
  std::vector<std::pair<std::string, std::string>> features;  // ("prefers-color-scheme", "dark") ...
};

struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
};

struct InitScriptSetup {
  std::string identifier;  // "init-script-{n}", what the user sees
  std::string source;
  // protocol session id -> the browser's identifier of the script there
  std::map<std::string, std::string> session_identifiers;
};

struct SessionSetup {
  std::optional<std::string> user_agent;
  std::optional<EmulatedMedia> emulated_media;
  std::optional<std::string> timezone_id;
  std::optional<std::string> locale;
  std::optional<Geolocation> geolocation;
  std::optional<std::map<std::string, std::string>> extra_headers;
  std::optional<bool> offline;
  std::vector<InitScriptSetup> init_scripts;
  std::uint64_t init_script_counter = 0;

  // The options' user agent and, with a colour scheme, the single media
  // feature "prefers-color-scheme".
  static SessionSetup from_launch_options(const cdp::LaunchOptions& options);

  // Appends a script known on one session; returns its new identifier.
  std::string register_init_script(std::string source, std::string session_id, std::string browser_identifier);
};

// A replay would change anything: a setting, an init script, a route or a
// per-origin header exists.
boost::asio::awaitable<bool> session_setup_pending(DaemonState& state);

// Replays the setup on one protocol session. Emulation refusals are ignored;
// header, offline, init-script and request-interception failures end the
// replay with their text.
boost::asio::awaitable<Result<void>> apply_session_setup(DaemonState& state, std::string session_id);

// Adds the launch's init scripts (enabled features, script files, the
// mutator plugins' scripts) to the active page and registers them. Problems
// are warnings on standard error.
boost::asio::awaitable<void> apply_launch_init_scripts(DaemonState& state, std::vector<std::string> enable,
                                                       std::vector<std::string> init_script_paths);

// The React DevTools global hook, installed by the "react-devtools" feature.
extern const char* const kReactDevtoolsHookScript;

}  // namespace corvane::actions

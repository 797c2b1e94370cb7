#pragma once
// How a launch reaches its browser, the digest of everything that shapes the
// browser, and whether the session's running browser can serve a new launch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::actions {

struct DaemonState;

// "cdp-url" (detail: the URL), "cdp-port" (the port in decimal),
// "auto-connect", "local", or "provider" (the name, ASCII lower-cased).
struct LaunchIdentity {
  std::string kind;
  std::optional<std::string> detail;

  bool external() const { return kind != "local"; }
  bool operator==(const LaunchIdentity&) const = default;
};

// First match wins: a DevTools URL, a port, auto-connect, no provider (local),
// a provider.
LaunchIdentity launch_connection_identity(const std::optional<std::string>& cdp_url,
                                          std::optional<std::uint64_t> cdp_port, bool auto_connect,
                                          const std::optional<std::string>& provider);
bool launch_connection_is_external(const std::optional<std::string>& cdp_url, std::optional<std::uint64_t> cdp_port,
                                   bool auto_connect, const std::optional<std::string>& provider);

// Everything a launch is compared on besides its options.
struct LaunchHashInputs {
  std::vector<std::string> allowed_domains;       // the launch's effective list
  std::vector<std::string> plugin_init_scripts;   // the session's `launch_plugin_init_scripts`
  std::vector<std::string> enable;                // enabled launch features
  std::vector<std::string> init_scripts;          // init-script files
  std::optional<std::string> engine;              // the command's or CORVANE_ENGINE; none when neither
  LaunchIdentity identity;
};

// A 64-bit digest of the identity and of the options that shape the browser
// (headless, extensions, profile, executable, args, proxy and its credentials,
// user agent, CA fingerprint, file access, scrollbars, WebGPU, WebMCP, no-Xvfb,
// allowed-domains flag) in that order. Lists count with their order. Storage
// state, colour scheme, download path, viewport, HTTPS errors and the CA path
// do not count.
std::uint64_t launch_hash(const cdp::LaunchOptions& options, const LaunchHashInputs& inputs);

// The session's browser can serve a launch of this kind and hash: it exists;
// it was launched by this engine exactly when the launch is local; the stored
// hash equals `hash`; the launch is not local with a storage-state file; its
// process has not exited; it answers the version query within 3 s (asked only
// when every other check passed).
boost::asio::awaitable<bool> can_reuse_browser(DaemonState& state, bool external, std::uint64_t hash,
                                               bool has_storage_state);

// {name, version} from the `product` of a version query ("Name/1.2" splits at
// the first "/"; no "/" gives an empty version); none when `product` is not
// text.
std::optional<json::Json> browser_metadata_from_version(const json::Json& version);

}  // namespace corvane::actions

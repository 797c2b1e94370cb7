#pragma once
// Everything needed to start a local browser. The launch command fills it from
// its keys and the environment; the launcher takes it whole and reads it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/ca_bundle/ca_bundle.hpp"

namespace corvane::cdp {

// A private CA trust home handed to the browser; removed with its last handle.
struct PreparedNssHomeInner;
using NssHome = std::shared_ptr<const PreparedNssHomeInner>;

struct LaunchOptions {
  std::vector<std::string> args;  // extra browser arguments, after the engine's own
  std::optional<std::string> executable_path;
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_bypass;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  // A user-data directory when it holds "/", "\" or "~"; else a profile name.
  std::optional<std::string> profile;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> storage_state;
  std::optional<std::string> user_agent;
  std::optional<std::string> ca_cert;
  std::optional<CaBundle> ca_bundle;  // the trust `ca_cert` names; its fingerprint enters the launch hash
  std::optional<std::string> color_scheme;
  std::optional<std::string> download_path;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> viewport;  // width, height
  bool headless = true;
  bool allow_file_access = false;
  bool ignore_https_errors = false;
  bool hide_scrollbars = true;
  bool use_real_keychain = false;
  bool webgpu = false;
  bool webmcp = true;
  bool allowed_domains_active = false;
  // Headed mode without a display gets no virtual display of its own.
  bool no_xvfb = false;
  NssHome nss_home;
};

// Extensions turn headless mode off, whatever `headless` says.
bool runs_headless(const LaunchOptions& options);
// The profile names a directory rather than a profile to copy.
bool profile_is_path(const std::string& profile);

}  // namespace corvane::cdp

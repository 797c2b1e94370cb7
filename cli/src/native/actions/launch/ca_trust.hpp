#pragma once
// The extra certificate authorities a session's launched browser trusts,
// kept between launches, and the launches that can carry them.

#include <optional>
#include <string>

#include "cli/src/ca_bundle/ca_bundle.hpp"
#include "cli/src/native/cdp/launch_options.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

struct EffectiveCaCert {
  std::string path;  // the `caCert` with which this bundle was first loaded
  CaBundle bundle;
};

// The trust a `launch` command asks for, given the session's `current` one:
// `clearCaCert` true drops it; a `caCert` file is loaded afresh (a bundle
// with the current fingerprint keeps the current path); otherwise the current
// trust stays. Fails with the load text or "Cannot use --ca-cert with
// --no-ca-cert".
Result<std::optional<EffectiveCaCert>> resolve_effective_ca_cert(const json::Json& command,
                                                                 const std::optional<EffectiveCaCert>& current);

// Copies the trust into `ca_cert` and `ca_bundle`, or clears both.
void apply_effective_ca_cert(cdp::LaunchOptions& options, const std::optional<EffectiveCaCert>& trust);

// Options with CA trust need a local Chromium of the Chrome engine without
// `ignore_https_errors`, and pass the browser manager's own checks.
Result<void> validate_ca_cert_launch_mode(const cdp::LaunchOptions& options, const std::optional<std::string>& engine,
                                          bool external);

}  // namespace corvane::actions

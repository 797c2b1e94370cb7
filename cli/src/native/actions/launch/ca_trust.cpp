#include "cli/src/native/actions/launch/ca_trust.hpp"

#include "cli/src/native/browser/launch.hpp"

namespace corvane::actions {
namespace {

bool is_chrome(std::string_view engine) {
  constexpr std::string_view kChrome = "chrome";
  if (engine.size() != kChrome.size()) return false;
  for (size_t i = 0; i < engine.size(); ++i) {
    char c = engine[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kChrome[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<EffectiveCaCert>> resolve_effective_ca_cert(const json::Json& command,
                                                                 const std::optional<EffectiveCaCert>& current) {
  std::optional<std::string> path;
  bool clear = false;
  if (command.is_object()) {
    if (auto it = command.find("caCert"); it != command.end() && it->is_string()) path = it->get<std::string>();
    if (auto it = command.find("clearCaCert"); it != command.end() && it->is_boolean()) clear = it->get<bool>();
  }
  if (clear && path) return fail("Cannot use --ca-cert with --no-ca-cert");
  if (clear) return std::optional<EffectiveCaCert>{};
  if (!path) return current;
  auto bundle = ca_bundle::load(*path);
  if (!bundle) return fail(std::move(bundle.error()));
  if (current && current->bundle.fingerprint == bundle->fingerprint) return current;
  return std::optional<EffectiveCaCert>{EffectiveCaCert{std::move(*path), std::move(*bundle)}};
}

void apply_effective_ca_cert(cdp::LaunchOptions& options, const std::optional<EffectiveCaCert>& trust) {
  if (trust) {
    options.ca_cert = trust->path;
    options.ca_bundle = trust->bundle;
  } else {
    options.ca_cert.reset();
    options.ca_bundle.reset();
  }
}

Result<void> validate_ca_cert_launch_mode(const cdp::LaunchOptions& options, const std::optional<std::string>& engine,
                                          bool external) {
  if (!options.ca_cert) return {};
  if (external) {
    return fail(
        "CA trust is active for this session and requires a locally launched Chromium browser on Linux. Pass "
        "--no-ca-cert to clear it before using CDP, auto-connect, or a provider.");
  }
  if (engine && !is_chrome(*engine)) return fail("--ca-cert is supported only with the Chrome engine on Linux");
  if (options.ignore_https_errors) return fail("--ca-cert cannot be combined with --ignore-https-errors");
  return browser::validate_launch_options(options.extensions, false, options.profile, options.storage_state,
                                          options.allow_file_access, options.executable_path, options.ca_cert);
}

}  // namespace corvane::actions

#include "cli/src/native/actions/launch/domain_restrictions.hpp"

#include <array>

#include <fmt/format.h>

#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {
namespace {

using util::ascii_lower;
using util::trim;

bool blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

// Switches that restore or open pages, or pick another profile, before the
// network containment is in place.
constexpr std::array<std::string_view, 8> kRefusedSwitches = {
    "app",
    "app-id",
    "user-data-dir",
    "restore-session",
    "profile-directory",
    "load-and-launch-app",
    "restore-last-session",
    "app-launch-url-for-shortcuts-menu-item",
};

constexpr std::string_view kBeforeScripts =
    "because WebRTC containment cannot be installed before existing page scripts run";

}  // namespace

std::optional<std::vector<std::string>> allowed_domains_from_launch_command(const json::Json& command) {
  if (!command.is_object()) return std::nullopt;
  auto it = command.find("allowedDomains");
  if (it == command.end()) return std::nullopt;
  if (it->is_string()) return network::parse_domain_list(it->get_ref<const std::string&>());
  std::vector<std::string> domains;
  if (!it->is_array()) return domains;
  for (const auto& item : *it) {
    if (!item.is_string()) continue;
    auto domain = trim(item.get_ref<const std::string&>());
    if (!domain.empty()) domains.push_back(validation::lower_case(domain));
  }
  return domains;
}

std::optional<std::string> chrome_switch_name(std::string_view arg) {
  arg = trim(arg);
  if (arg.starts_with("--")) {
    arg.remove_prefix(2);
  } else if (arg.starts_with('-') || arg.starts_with('/')) {
    arg.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  const std::string_view name = arg.substr(0, arg.find_first_of("= "));
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> allowed_domains_disallowed_chrome_arg(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    const std::string lowered = ascii_lower(trim(arg));
    if (lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("file://"))
      return "a startup URL";
    const auto name = chrome_switch_name(arg);
    if (!name) {
      if (!lowered.empty()) return "a startup URL or path";
      continue;
    }
    const std::string switch_name = ascii_lower(*name);
    for (auto refused : kRefusedSwitches)
      if (switch_name == refused) return fmt::format("--{}", refused);
  }
  return std::nullopt;
}

Result<void> ensure_allowed_domains_supported_for_launch(const LaunchRestrictionInputs& inputs) {
  if (inputs.allowed_domains.empty()) return {};
  if (!blank(inputs.restore_key)) {
    return fail(
        "--allowed-domains is not supported with --restore because saved state can replay origins before corvane "
        "can verify they are in the allowlist");
  }
  if (!blank(inputs.storage_state)) {
    return fail(
        "--allowed-domains is not supported with --state/storageState because loading state replays saved origins");
  }
  if (inputs.cdp_url || inputs.cdp_port)
    return fail(fmt::format("--allowed-domains is not supported with --cdp {}", kBeforeScripts));
  if (inputs.auto_connect)
    return fail(fmt::format("--allowed-domains is not supported with --auto-connect {}", kBeforeScripts));
  if (inputs.profile) {
    return fail(
        "--allowed-domains is not supported with --profile because Chrome may restore existing pages before network "
        "containment is installed");
  }
  if (inputs.provider) {
    const std::string provider = ascii_lower(*inputs.provider);
    if (provider == "ios") {
      return fail(
          "--allowed-domains is not supported with the iOS provider because WebRTC containment cannot be enforced");
    }
    if (provider == "safari") {
      return fail(
          "--allowed-domains is not supported with the Safari provider because WebRTC containment cannot be enforced");
    }
  }
  if (auto refused = allowed_domains_disallowed_chrome_arg(inputs.args)) {
    return fail(fmt::format(
        "--allowed-domains is not supported with --args containing {} because Chrome may restore or open pages before "
        "network containment is installed",
        *refused));
  }
  return {};
}

}  // namespace corvane::actions

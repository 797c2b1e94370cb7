#include "cli/src/cli/start_settings.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "cli/src/cli/protocol.hpp"
#include "cli/src/native/network/domain_filter.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::cli {

namespace {

using Json = nlohmann::json;

// The allowed-domain list as the engine reads it: order, case, blanks and
// Unicode spellings aside.
std::vector<std::string> domain_set(const std::optional<std::string>& text) {
  auto hosts = network::parse_domain_list(text.value_or(""));
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

bool agrees(std::string_view variable, const std::optional<std::string>& host, const std::string& given) {
  if (variable == "CORVANE_ALLOWED_DOMAINS") return domain_set(host) == domain_set(given);
  return host == given;
}

std::string shown(const std::optional<std::string>& value) {
  if (!value) return "unset";
  return Json(*value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "X is A in the host and B here", a secret's values left out.
std::string difference(std::string_view name, const std::optional<std::string>& running, const std::string& given,
                       bool secret) {
  if (!secret) return fmt::format("{} is {} in the host and {} here", name, shown(running), shown(given));
  return fmt::format("{} is {} in the host and {} here", name, running ? "set" : "unset",
                     running ? "set to another value" : "set");
}

}  // namespace

StartSettings::StartSettings(std::map<std::string, std::string> variables, std::string engine)
    : variables_(std::move(variables)), engine_(std::move(engine)) {}

StartSettings StartSettings::of_environment(const std::optional<std::string>& engine) {
  std::map<std::string, std::string> variables;
  for (const auto& setting : kStartSettings) {
    auto value = env::get(std::string(setting.variable).c_str());
    if (value && validation::is_valid_utf8(*value)) variables.emplace(setting.variable, std::move(*value));
  }
  auto from_environment = variables.find("CORVANE_ENGINE");
  std::string effective = engine ? *engine : from_environment != variables.end() ? from_environment->second : "chrome";
  return StartSettings(std::move(variables), std::move(effective));
}

std::optional<std::string> StartSettings::refusal(const Json& request, std::string_view session, pid_t host) const {
  std::vector<std::string> differences;
  bool settable = false;
  if (auto engine = request.find("engine"); engine != request.end() && engine->is_string() && *engine != engine_)
    differences.push_back(difference("--engine", engine_, engine->get<std::string>(), false));
  auto given = request.find("settings");
  if (given != request.end() && given->is_object()) {
    for (const auto& setting : kStartSettings) {
      auto value = given->find(setting.variable);
      if (value == given->end() || !value->is_string()) continue;
      auto held = variables_.find(std::string(setting.variable));
      const auto running = held == variables_.end() ? std::nullopt : std::optional<std::string>(held->second);
      const auto& wanted = value->get_ref<const std::string&>();
      if (agrees(setting.variable, running, wanted)) continue;
      differences.push_back(difference(setting.variable, running, wanted, setting.secret));
      if (!setting.command.empty()) differences.back() += fmt::format(" (`{}` sets it)", setting.command);
      settable = settable || !setting.command.empty();
    }
  }
  if (differences.empty()) return std::nullopt;
  std::string listed;
  for (const auto& item : differences) listed += (listed.empty() ? "" : "; ") + item;
  return fmt::format("The host of session '{}' (pid {}) keeps the settings it started with and does not read "
                     "them again: {}. {} the host with `kill {}` (the session's browser, routes, allowed domains "
                     "and credentials end with it) and run the command again.",
                     session, host, listed, settable ? "Give the setting through the command named, or end" : "End",
                     host);
}

}  // namespace corvane::cli

#include "adapter/options.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::adapter {

namespace {

using json::Json;

// The options object as it is written: the binding's keys and the engine's
// side by side.
struct OptionsRecord {
  std::optional<std::uint64_t> autosave_interval_ms;
  std::optional<DashboardOption> dashboard;
  std::optional<std::string> session;
  std::optional<std::string> restore_key;
  std::optional<std::string> restore_save;
  std::optional<std::string> restore_check_url;
  std::optional<std::string> restore_check_text;
  std::optional<std::string> restore_check_fn;
  std::optional<std::string> namespace_name;
  std::optional<std::uint64_t> default_timeout_ms;
  std::optional<std::string> allowed_domains;
  std::optional<std::string> engine;
  std::optional<std::string> action_policy;
  std::optional<std::vector<std::string>> confirm_actions;
  std::optional<bool> no_auto_dialog;

  static Result<std::optional<DashboardOption>> read_dashboard(const Json& value);

  static constexpr auto json_record() {
    using R = OptionsRecord;
    return json::record(
        "NativeBrowserOptions", json::field("autosave_interval_ms", &R::autosave_interval_ms),
        json::field("dashboard", &R::dashboard, json::read_with<&R::read_dashboard>),
        json::field("session", &R::session), json::field("restore_key", &R::restore_key),
        json::field("restore_save", &R::restore_save),
        json::field("restore_check_url", &R::restore_check_url),
        json::field("restore_check_text", &R::restore_check_text),
        json::field("restore_check_fn", &R::restore_check_fn),
        json::field("namespace", &R::namespace_name),
        json::field("default_timeout_ms", &R::default_timeout_ms),
        json::field("allowed_domains", &R::allowed_domains), json::field("engine", &R::engine),
        json::field("action_policy", &R::action_policy),
        json::field("confirm_actions", &R::confirm_actions),
        json::field("no_auto_dialog", &R::no_auto_dialog));
  }
};

// A boolean, or an object whose known members have their types; anything
// else matches neither form.
Result<std::optional<DashboardOption>> OptionsRecord::read_dashboard(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return DashboardOption(value.get<bool>());
  auto mismatch = [] { return fail("data did not match any variant of untagged enum DashboardOption"); };
  if (!value.is_object()) return mismatch();
  DashboardConfig config;
  for (const auto& [key, member] : value.items()) {
    if (member.is_null()) continue;
    if (key == "enabled") {
      if (!member.is_boolean()) return mismatch();
      config.enabled = member.get<bool>();
    } else if (key == "port") {
      if (!member.is_number_unsigned() || member.get<std::uint64_t>() > 65535) return mismatch();
      config.port = static_cast<std::uint16_t>(member.get<std::uint64_t>());
    } else if (key == "cli_version") {
      if (!member.is_string()) return mismatch();
      config.cli_version = member.get<std::string>();
    }
  }
  return DashboardOption(std::move(config));
}

const DashboardConfig* config_of(const std::optional<DashboardOption>& option) {
  return option ? std::get_if<DashboardConfig>(&*option) : nullptr;
}

}  // namespace

Result<NativeBrowserOptions> parse_native_options(std::optional<std::string_view> text) {
  if (!text) return NativeBrowserOptions{};
  auto invalid = [](std::string reason) { return fail(fmt::format("invalid native options JSON: {}", reason)); };
  // A record would also be read from an array of its members; options are an
  // object only.
  json::TextReader reader(*text);
  if (reader.peek_ws() == '[') {
    reader.invalid_type("struct NativeBrowserOptions");
    return invalid(reader.take_error());
  }
  auto record = json::from_text<OptionsRecord>(*text);
  if (!record) return invalid(std::move(record.error()));
  OptionsRecord& r = *record;
  return NativeBrowserOptions{
      .autosave_interval_ms = r.autosave_interval_ms,
      .dashboard = std::move(r.dashboard),
      .engine = EngineOptions{
          .session = std::move(r.session),
          .restore_key = std::move(r.restore_key),
          .restore_save = std::move(r.restore_save),
          .restore_check_url = std::move(r.restore_check_url),
          .restore_check_text = std::move(r.restore_check_text),
          .restore_check_fn = std::move(r.restore_check_fn),
          .namespace_name = std::move(r.namespace_name),
          .default_timeout_ms = r.default_timeout_ms,
          .allowed_domains = std::move(r.allowed_domains),
          .engine = std::move(r.engine),
          .action_policy = std::move(r.action_policy),
          .confirm_actions = std::move(r.confirm_actions),
          .no_auto_dialog = r.no_auto_dialog,
      },
  };
}

bool dashboard_enabled(const std::optional<DashboardOption>& option) {
  if (!option) return false;
  if (const bool* on = std::get_if<bool>(&*option)) return *on;
  return std::get<DashboardConfig>(*option).enabled.value_or(true);
}

std::optional<std::uint16_t> dashboard_port(const std::optional<DashboardOption>& option) {
  const DashboardConfig* config = config_of(option);
  return config ? config->port : std::nullopt;
}

std::optional<std::string> dashboard_cli_version(const std::optional<DashboardOption>& option) {
  const DashboardConfig* config = config_of(option);
  return config ? config->cli_version : std::nullopt;
}

std::uint64_t autosave_interval_ms(std::optional<std::uint64_t> option) {
  if (option) return *option;
  if (auto value = env::get("CORVANE_AUTOSAVE_INTERVAL_MS"))
    return actions::parse_timeout_variable(*value).value_or(kDefaultAutosaveIntervalMs);
  return kDefaultAutosaveIntervalMs;
}

Result<std::unique_ptr<actions::DaemonState>> configure(EngineOptions options) {
  std::unique_ptr<actions::DaemonState> state = actions::DaemonState::create();
  if (options.session) state->session = std::move(*options.session);
  state->namespace_name = std::move(options.namespace_name);
  if (options.restore_key) {
    state->restore_key = std::move(options.restore_key);
    state->restore_status = "pending";
  }
  // A key that names no file would keep nothing, silently: refused here.
  if (const auto& key = state->restore_key; key && !key->empty())
    if (auto checked = actions::check_restore_key(*key); !checked) return fail(std::move(checked.error()));
  if (options.restore_save) {
    const std::string& save = *options.restore_save;
    if (save != "auto" && save != "never" && save != "always")
      return fail(fmt::format("Invalid restore save policy '{}'. Use auto, always, or never.", save));
    state->restore_save = save;
  }
  if (options.restore_check_url) state->restore_check_url = std::move(options.restore_check_url);
  if (options.restore_check_text) state->restore_check_text = std::move(options.restore_check_text);
  if (options.restore_check_fn) state->restore_check_fn = std::move(options.restore_check_fn);
  if (options.default_timeout_ms) state->default_timeout_ms = *options.default_timeout_ms;
  if (options.engine) {
    state->engine = *options.engine;
    state->engine_option = std::move(options.engine);
  }
  if (options.action_policy) {
    auto policy = policy::ActionPolicy::load(*options.action_policy);
    if (!policy) return fail(std::move(policy.error()));
    state->action_policy = std::move(*policy);
  }
  if (options.confirm_actions) {
    std::string joined;
    for (const auto& item : *options.confirm_actions) joined += item + ",";
    // An empty set turns off what CORVANE_CONFIRM_ACTIONS asked for.
    state->confirm_actions = policy::ConfirmActions::parse(joined);
  }
  if (options.allowed_domains) {
    // Nothing shares the state yet, so the filter is set without its lock.
    // An empty list is still a filter (one that allows every host).
    state->domain_filter->value = network::DomainFilter(*options.allowed_domains);
  }
  if (options.no_auto_dialog == true) state->auto_dialog = false;
  return state;
}

}  // namespace corvane::adapter

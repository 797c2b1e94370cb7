#include "cli/src/native/actions/launch/launch_command.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/launch/auto_launch.hpp"
#include "cli/src/native/actions/launch/ca_trust.hpp"
#include "cli/src/native/actions/launch/close.hpp"
#include "cli/src/native/actions/launch/domain_restrictions.hpp"
#include "cli/src/native/actions/launch/launch_hash.hpp"
#include "cli/src/native/actions/launch/launch_options.hpp"
#include "cli/src/native/actions/launch/launch_plugins.hpp"
#include "cli/src/native/actions/launch/launch_services.hpp"
#include "cli/src/native/actions/network/network_install.hpp"
#include "cli/src/native/actions/launch/remote_browsers.hpp"
#include "cli/src/native/actions/launch/session_binding.hpp"
#include "cli/src/native/actions/launch/session_setup.hpp"
#include "cli/src/native/actions/launch/side_files.hpp"
#include "cli/src/native/actions/restore_config.hpp"
#include "cli/src/native/browser/launch.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {

namespace {

using json::member;

using boost::asio::awaitable;

bool true_key(const Json& command, std::string_view key) {
  const Json* value = member(command, key);
  return value && *value == Json(true);
}

enum class Mode { CdpUrl, CdpPort, AutoConnect, Provider, Local };

// The command's launch, as read once.
struct LaunchRequest {
  Mode mode = Mode::Local;
  std::optional<std::string> cdp_url;
  std::optional<std::uint64_t> cdp_port;
  bool auto_connect = false;
  std::optional<std::string> provider;
  std::vector<std::string> enable;
  std::vector<std::string> init_scripts;
  std::optional<std::string> engine;
  std::optional<std::string> storage_state;
  std::optional<std::vector<std::string>> allowed_domains;  // the command's key

  bool external() const { return mode != Mode::Local; }
};

LaunchRequest read_request(const Json& command, const std::optional<std::string>& engine_option) {
  LaunchRequest request;
  request.cdp_url = text_key(command, "cdpUrl");
  if (const Json* port = member(command, "cdpPort")) request.cdp_port = non_negative_integer(*port);
  request.auto_connect = true_key(command, "autoConnect");
  request.provider = text_key(command, "provider");
  request.enable = string_array_from_command(command, "enable").value_or(launch_enable_features_from_env());
  request.init_scripts =
      string_array_from_command(command, "initScripts").value_or(launch_init_script_paths_from_env());
  request.engine = text_key(command, "engine");
  if (!request.engine) request.engine = launch_engine(engine_option);
  request.storage_state = text_key(command, "storageState");
  request.allowed_domains = allowed_domains_from_launch_command(command);
  if (request.cdp_url) request.mode = Mode::CdpUrl;
  else if (request.cdp_port) request.mode = Mode::CdpPort;
  else if (request.auto_connect) request.mode = Mode::AutoConnect;
  else if (request.provider) request.mode = Mode::Provider;
  return request;
}

awaitable<void> replace_domain_filter(DaemonState& state, std::optional<std::vector<std::string>> hosts) {
  std::optional<network::DomainFilter> filter;
  if (hosts && !hosts->empty()) {
    std::string joined;
    for (const auto& host : *hosts) {
      if (!joined.empty()) joined += ',';
      joined += host;
    }
    filter.emplace(joined);
  }
  auto lock = co_await state.domain_filter->lock.write();
  state.domain_filter->value = std::move(filter);
}

// A launch between its checks and its answer.
struct Launch {
  const Json& command;
  DaemonState& state;
  LaunchRequest request;
  cdp::LaunchOptions options;
  std::optional<EffectiveCaCert> ca;
  std::vector<std::string> effective_domains;
  std::optional<std::vector<std::string>> previous_domains;
  bool proxy_credentials = false;

  awaitable<Result<Json>> run(runtime::Runtime& rt, std::uint64_t hash, bool relaunched) {
    Json data{{"launched", true}, {"relaunchedBrowser", relaunched}};
    std::optional<browser::BrowserManager> manager;
    std::optional<ProviderConnection> remote;
    plugins::PluginList plugin_list;
    switch (request.mode) {
      case Mode::CdpUrl:
      case Mode::CdpPort: {
        reset_pointer();
        std::string endpoint = request.cdp_url ? *request.cdp_url : std::to_string(*request.cdp_port);
        auto connect = browser::BrowserManager::connect_cdp_inner(rt, endpoint, std::nullopt, false);
        auto connected = co_await std::move(connect);
        if (!connected) co_return fail(std::move(connected.error()));
        manager.emplace(std::move(*connected));
        break;
      }
      case Mode::AutoConnect: {
        reset_pointer();
        auto connect = browser::BrowserManager::connect_auto(rt);
        auto connected = co_await std::move(connect);
        if (!connected) co_return fail(std::move(connected.error()));
        manager.emplace(std::move(*connected));
        break;
      }
      case Mode::Provider: {
        std::string lowered = validation::lower_case(*request.provider);
        if (lowered == "safari" || lowered == "ios") {
          auto webdriver = launch_webdriver_backend(command, state, lowered);
          auto answer = co_await std::move(webdriver);
          if (answer) state.effective_ca_cert = ca;
          co_return answer;
        }
        plugin_list = plugins_from_command_or_env(command);
        auto connect = connect_provider_with_plugins_and_options(rt, state.session, *request.provider, plugin_list,
                                                                 provider_plugin_launch_options_from_command(command));
        auto connection = co_await std::move(connect);
        if (!connection) co_return fail(std::move(connection.error()));
        if (connection->direct_page && !effective_domains.empty()) {
          auto released = release_provider_session(rt, connection->session, plugin_list);
          co_await std::move(released);
          auto restored = replace_domain_filter(state, previous_domains);
          co_await std::move(restored);
          co_return fail(direct_page_allowed_domains_error());
        }
        std::optional<cdp::HandshakeHeaders> headers;
        if (lowered == "agentcore") headers = take_agentcore_ws_headers(*connection);
        if (connection->direct_page || (headers && headers->empty())) headers.reset();
        auto attach =
            browser::BrowserManager::connect_cdp_inner(rt, connection->ws_url, headers, connection->direct_page);
        auto connected = co_await std::move(attach);
        if (!connected) {
          auto released = release_provider_session(rt, connection->session, plugin_list);
          co_await std::move(released);
          co_return fail(std::move(connected.error()));
        }
        reset_pointer();
        manager.emplace(std::move(*connected));
        data["provider"] = *request.provider;
        if (connection->agentcore_session) {
          data["agentCoreSessionId"] = connection->agentcore_session->first;
          data["agentCoreLiveViewUrl"] = connection->agentcore_session->second;
        } else if (connection->metadata) {
          data["providerMetadata"] = *connection->metadata;
        }
        remote = std::move(*connection);
        break;
      }
      case Mode::Local: {
        state.engine = request.engine.value_or("chrome");
        write_engine_file(state.session, state.engine);
        write_extensions_file_from_paths(state.session, options.extensions.value_or(std::vector<std::string>{}));
        reset_pointer();
        state.session_setup = SessionSetup::from_launch_options(options);
        auto start = browser::BrowserManager::launch(rt, options, state.engine);
        auto launched = co_await std::move(start);
        if (!launched) co_return fail(std::move(launched.error()));
        manager.emplace(std::move(*launched));
        break;
      }
    }

    install_browser_manager(state, std::move(*manager));
    state.launch_hash = hash;
    switch (request.mode) {
      case Mode::CdpUrl:
      case Mode::CdpPort:
        start_browser_tasks(state);
        if (auto bound = co_await apply_tab_binding_on_attach_or_rollback(state); !bound)
          co_return fail(std::move(bound.error()));
        break;
      case Mode::AutoConnect: {
        if (auto selected = co_await select_auto_connect_tab(state); !selected)
          co_return fail(std::move(selected.error()));
        start_browser_tasks(state);
        break;
      }
      case Mode::Provider:
        remember_active_provider_session(state, remote->session, plugin_list);
        start_browser_tasks(state);
        break;
      case Mode::Local:
        start_browser_tasks(state);
        break;
    }
    co_await state.update_stream_client();
    if (request.mode == Mode::Provider) write_provider_file(state.session, validation::lower_case(*request.provider));
    if (auto controls = co_await equip_launched_page(state, proxy_credentials); !controls)
      co_return fail(std::move(controls.error()));
    auto scripts = apply_launch_init_scripts(state, request.enable, request.init_scripts);
    co_await std::move(scripts);
    co_await try_auto_restore_state(state);
    auto load = load_storage_state_or_rollback(state, request.storage_state);
    if (auto loaded = co_await std::move(load); !loaded) co_return fail(std::move(loaded.error()));
    state.effective_ca_cert = ca;
    co_return data;
  }

  void reset_pointer() {
    state.pointer = {};
  }
};

}  // namespace

Json provider_plugin_launch_options_from_command(const Json& command) {
  Json options = Json::object();
  if (const Json* headless = member(command, "headless"); headless && headless->is_boolean())
    options["headed"] = !headless->get<bool>();
  for (const char* key : {"engine", "userAgent", "colorScheme"})
    if (const Json* value = member(command, key)) options[key] = *value;
  return options;
}

awaitable<Result<Json>> handle_launch(const Json& command, DaemonState& state) {
  if (!state.runtime) co_return fail("the engine has no runtime to launch a browser on");
  auto ca = resolve_effective_ca_cert(command, state.effective_ca_cert);
  if (!ca) co_return fail(std::move(ca.error()));

  Launch launch{command, state, read_request(command, state.engine_option), {}, std::move(*ca), {}, {}, false};
  LaunchRequest& request = launch.request;

  std::vector<std::string> current;
  {
    auto lock = co_await state.domain_filter->lock.read();
    if (state.domain_filter->value) {
      launch.previous_domains = state.domain_filter->value->allowed_domains();
      current = *launch.previous_domains;
    }
  }
  launch.effective_domains = request.allowed_domains.value_or(current);

  LaunchRestrictionInputs restrictions{.allowed_domains = launch.effective_domains,
                                       .args = string_array_from_command(command, "args").value_or(
                                           std::vector<std::string>{}),
                                       .cdp_url = request.cdp_url,
                                       .cdp_port = request.cdp_port,
                                       .auto_connect = request.auto_connect,
                                       .profile = text_key(command, "profile"),
                                       .provider = request.provider,
                                       .restore_key = text_key(command, "restoreKey"),
                                       .storage_state = request.storage_state};
  if (!restrictions.restore_key) restrictions.restore_key = state.restore_key;
  if (auto allowed = ensure_allowed_domains_supported_for_launch(restrictions); !allowed)
    co_return fail(std::move(allowed.error()));

  cdp::LaunchOptions& options = launch.options;
  options = launch_options_from_command(command);
  options.allowed_domains_active = !launch.effective_domains.empty();
  apply_effective_ca_cert(options, launch.ca);
  if (auto mode = validate_ca_cert_launch_mode(options, request.engine, request.external()); !mode)
    co_return fail(std::move(mode.error()));

  state.launch_plugin_init_scripts.clear();
  if (!request.external()) {
    auto plugin_list = plugins_from_command_or_env(command);
    auto mutate = apply_launch_mutator_plugins(plugin_list, state, options);
    if (auto mutated = co_await std::move(mutate); !mutated) co_return fail(std::move(mutated.error()));
    if (auto mode = validate_ca_cert_launch_mode(options, request.engine, false); !mode)
      co_return fail(std::move(mode.error()));
  }
  restrictions.args = options.args;
  restrictions.profile = options.profile;
  if (auto allowed = ensure_allowed_domains_supported_for_launch(restrictions); !allowed)
    co_return fail(std::move(allowed.error()));

  if (request.allowed_domains) {
    auto replace = replace_domain_filter(state, request.allowed_domains);
    co_await std::move(replace);
  }

  auto identity = launch_connection_identity(request.cdp_url, request.cdp_port, request.auto_connect, request.provider);
  const std::uint64_t hash =
      launch_hash(options, LaunchHashInputs{launch.effective_domains, state.launch_plugin_init_scripts, request.enable,
                                            request.init_scripts, request.engine, identity});

  auto reuse = can_reuse_browser(state, identity.external(), hash, request.storage_state.has_value());
  if (co_await std::move(reuse)) {
    auto load = load_storage_state(state, request.storage_state);
    if (auto loaded = co_await std::move(load); !loaded) co_return fail(std::move(loaded.error()));
    state.effective_ca_cert = launch.ca;
    co_return Json{{"launched", true}, {"reused", true}, {"relaunchedBrowser", false}};
  }

  const bool relaunched = state.browser.has_value() || state.active_provider_session.has_value();
  if (request.mode == Mode::Local && launch.ca) {
    auto home = cdp::prepare_nss_home(launch.ca->bundle);
    if (!home) co_return fail(std::move(home.error()));
    options.nss_home = std::move(*home);
  }
  if (relaunched) {
    (void)co_await auto_save_restore_state(state);
    if (auto closed = co_await close_current_browser(state); !closed) co_return fail(std::move(closed.error()));
  }
  state.ref_map.invalidate_all_documents();
  state.session_setup = SessionSetup{};

  if (auto valid = browser::validate_launch_options(options.extensions, request.cdp_url || request.cdp_port,
                                                    options.profile, request.storage_state,
                                                    options.allow_file_access, options.executable_path,
                                                    options.ca_cert);
      !valid)
    co_return fail(std::move(valid.error()));
  launch.proxy_credentials = co_await store_proxy_credentials(state, options);

  co_return co_await launch.run(*state.runtime, hash, relaunched);
}

}  // namespace corvane::actions

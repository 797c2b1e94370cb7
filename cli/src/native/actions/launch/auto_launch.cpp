#include "cli/src/native/actions/launch/auto_launch.hpp"

#include <fmt/format.h>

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
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {

namespace {

using boost::asio::awaitable;

// What every mode shares once its browser is installed.
struct AutoLaunch {
  DaemonState& state;
  cdp::LaunchOptions options;
  std::vector<std::string> enable;
  std::vector<std::string> init_scripts;
  std::optional<std::string> engine;  // as `launch_engine` gives it
  LaunchRestrictionInputs restrictions;

  LaunchHashInputs hash_inputs(LaunchIdentity identity) const {
    return LaunchHashInputs{restrictions.allowed_domains, state.launch_plugin_init_scripts, enable, init_scripts,
                            engine, std::move(identity)};
  }

  // The common tail; `tasks_started` when the mode already started them.
  awaitable<Result<void>> finish(bool tasks_started, std::optional<std::string> provider_file) {
    if (!tasks_started) start_browser_tasks(state);
    co_await state.update_stream_client();
    if (provider_file) write_provider_file(state.session, *provider_file);
    auto controls = co_await equip_launched_page(state, options.proxy_username.has_value());
    if (!controls) co_return fail(std::move(controls.error()));
    auto scripts = apply_launch_init_scripts(state, enable, init_scripts);
    co_await std::move(scripts);
    co_await try_auto_restore_state(state);
    // Its outcome does not matter to the command that asked for a browser.
    auto load = try_load_storage_state(state, options.storage_state);
    co_await std::move(load);
    co_return Result<void>{};
  }

  awaitable<Result<void>> cdp_url(runtime::Runtime& rt, std::string endpoint) {
    auto inputs = restrictions;
    inputs.cdp_url = endpoint;
    if (auto allowed = ensure_allowed_domains_supported_for_launch(inputs); !allowed)
      co_return fail(std::move(allowed.error()));
    auto connect = browser::BrowserManager::connect_cdp_inner(rt, endpoint, std::nullopt, false);
    auto manager = co_await std::move(connect);
    if (!manager) co_return fail(std::move(manager.error()));
    auto hash = launch_hash(options, hash_inputs({"cdp-url", endpoint}));
    install_browser_manager(state, std::move(*manager));
    state.launch_hash = hash;
    start_browser_tasks(state);
    if (auto bound = co_await apply_tab_binding_on_attach_or_rollback(state); !bound)
      co_return fail(std::move(bound.error()));
    co_return co_await finish(true, std::nullopt);
  }

  awaitable<Result<void>> auto_connect(runtime::Runtime& rt) {
    auto inputs = restrictions;
    inputs.auto_connect = true;
    if (auto allowed = ensure_allowed_domains_supported_for_launch(inputs); !allowed)
      co_return fail(std::move(allowed.error()));
    auto hash = launch_hash(options, hash_inputs({"auto-connect", std::nullopt}));
    state.pointer = {};
    auto connect = browser::BrowserManager::connect_auto(rt);
    auto manager = co_await std::move(connect);
    if (!manager) co_return fail(std::move(manager.error()));
    install_browser_manager(state, std::move(*manager));
    if (auto selected = co_await select_auto_connect_tab(state); !selected) co_return selected;
    state.launch_hash = hash;
    co_return co_await finish(false, std::nullopt);
  }

  awaitable<Result<void>> provider(runtime::Runtime& rt, std::string name, const plugins::PluginList& plugins) {
    auto connect = connect_provider_with_plugins_and_options(rt, state.session, name, plugins, Json::object());
    auto connection = co_await std::move(connect);
    if (!connection) co_return fail(std::move(connection.error()));
    if (connection->direct_page && !restrictions.allowed_domains.empty()) {
      auto release = release_provider_session(rt, connection->session, plugins);
      co_await std::move(release);
      co_return fail(direct_page_allowed_domains_error());
    }
    std::optional<cdp::HandshakeHeaders> headers;
    if (name == "agentcore") headers = take_agentcore_ws_headers(*connection);
    if (connection->direct_page) headers.reset();
    auto attach = browser::BrowserManager::connect_cdp_inner(rt, connection->ws_url, headers, connection->direct_page);
    auto manager = co_await std::move(attach);
    if (!manager) {
      auto release = release_provider_session(rt, connection->session, plugins);
      co_await std::move(release);
      co_return fail(fmt::format("Provider '{}' connection failed: {}", name, manager.error()));
    }
    auto hash = launch_hash(options, hash_inputs({"provider", name}));
    install_browser_manager(state, std::move(*manager));
    state.launch_hash = hash;
    remember_active_provider_session(state, connection->session, plugins);
    co_return co_await finish(false, name);
  }

  awaitable<Result<void>> local(runtime::Runtime& rt, const plugins::PluginList& plugins,
                                const std::optional<EffectiveCaCert>& ca) {
    if (auto allowed = ensure_allowed_domains_supported_for_launch(restrictions); !allowed)
      co_return fail(std::move(allowed.error()));
    auto mutate = apply_launch_mutator_plugins(plugins, state, options);
    if (auto mutated = co_await std::move(mutate); !mutated) co_return fail(std::move(mutated.error()));
    if (auto mode = validate_ca_cert_launch_mode(options, engine, false); !mode) co_return fail(std::move(mode.error()));
    auto inputs = restrictions;
    inputs.args = options.args;
    inputs.profile = options.profile;
    if (auto allowed = ensure_allowed_domains_supported_for_launch(inputs); !allowed)
      co_return fail(std::move(allowed.error()));
    write_extensions_file_from_paths(state.session, options.extensions);
    auto hash = launch_hash(options, hash_inputs({"local", std::nullopt}));
    if (ca) {
      auto home = cdp::prepare_nss_home(ca->bundle);
      if (!home) co_return fail(std::move(home.error()));
      options.nss_home = std::move(*home);
    }
    state.session_setup = SessionSetup::from_launch_options(options);
    auto start = browser::BrowserManager::launch(rt, options, engine);
    auto manager = co_await std::move(start);
    if (!manager) co_return fail(std::move(manager.error()));
    install_browser_manager(state, std::move(*manager));
    state.launch_hash = hash;
    state.effective_ca_cert = ca;
    co_return co_await finish(false, std::nullopt);
  }
};

}  // namespace

void install_browser_manager(DaemonState& state, browser::BrowserManager manager) {
  state.pointer = {};
  state.tracing = {};
  state.browser_events.reset();
  state.browser.reset();
  state.browser.emplace(std::move(manager));
  state.browser->set_pin_tab(state.pin_tab);
}

void start_browser_tasks(DaemonState& state) {
  state.subscribe_to_browser_events();
  state.start_fetch_handler();
  state.start_dialog_handler();
}

awaitable<Result<void>> auto_launch(DaemonState& state, const plugins::PluginList& plugins) {
  if (!state.runtime) co_return fail("the engine has no runtime to launch a browser on");
  runtime::Runtime& rt = *state.runtime;

  AutoLaunch launch{state, launch_options_from_env(), {}, {}, {}, {}};
  auto& options = launch.options;
  const std::optional<EffectiveCaCert> ca = state.effective_ca_cert;
  apply_effective_ca_cert(options, ca);
  state.launch_plugin_init_scripts.clear();
  state.session_setup = SessionSetup{};
  if (auto server = state.stream_server) options.viewport = co_await server->viewport();

  launch.engine = launch_engine(state.engine_option);
  const auto cdp = env_text("CORVANE_CDP");
  const bool auto_connect = env::present("CORVANE_AUTO_CONNECT");
  const auto provider = env_text("CORVANE_PROVIDER");
  if (auto mode = validate_ca_cert_launch_mode(options, launch.engine, cdp || auto_connect || provider); !mode)
    co_return fail(std::move(mode.error()));
  launch.enable = launch_enable_features_from_env();
  launch.init_scripts = launch_init_script_paths_from_env();

  auto allowed = co_await current_allowed_domains(state);
  options.allowed_domains_active = !allowed.empty();
  launch.restrictions.allowed_domains = std::move(allowed);
  launch.restrictions.args = options.args;
  launch.restrictions.profile = options.profile;
  launch.restrictions.restore_key = state.restore_key;
  launch.restrictions.storage_state = options.storage_state;

  (void)co_await store_proxy_credentials(state, options);

  state.engine = launch.engine.value_or("chrome");
  write_engine_file(state.session, state.engine);
  write_extensions_file(state.session);

  if (cdp) co_return co_await launch.cdp_url(rt, *cdp);
  if (auto_connect) co_return co_await launch.auto_connect(rt);
  if (provider) {
    std::string name = validation::lower_case(*provider);
    auto inputs = launch.restrictions;
    inputs.provider = name;
    if (auto refused = ensure_allowed_domains_supported_for_launch(inputs); !refused)
      co_return fail(std::move(refused.error()));
    if (!name.empty() && name != "safari" && name != "ios") co_return co_await launch.provider(rt, name, plugins);
  }
  co_return co_await launch.local(rt, plugins, ca);
}

awaitable<Result<void>> select_auto_connect_tab(DaemonState& state) {
  auto bound = co_await apply_tab_binding_on_attach_or_rollback(state);
  if (!bound) co_return fail(std::move(bound.error()));
  if (*bound) co_return Result<void>{};
  if (auto fresh = co_await open_fresh_tab_for_auto_connect(state); !fresh) {
    (void)co_await rollback_failed_launch(state);
    co_return fail(std::move(fresh.error()));
  }
  co_return Result<void>{};
}

awaitable<Result<void>> open_fresh_tab_for_auto_connect(DaemonState& state) {
  if (!state.browser) co_return Result<void>{};
  auto open = state.browser->tab_new(std::nullopt, std::nullopt);
  if (auto opened = co_await std::move(open); !opened) co_return fail(std::move(opened.error()));
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto front = state.browser->client->send_command_no_params("Page.bringToFront", *session);
  (void)co_await std::move(front);
  (void)maybe_persist_tab_binding(state);
  co_return Result<void>{};
}

awaitable<Result<void>> rollback_failed_launch(DaemonState& state) {
  auto closed = co_await close_current_browser(state);
  state.ref_map.invalidate_all_documents();
  co_return closed;
}

}  // namespace corvane::actions

/*
 * Collects the settings and init scripts a session's pages share and sends them to a page's
 * protocol session as browser commands. Launch options give the starting set, and the launch's
 * scripts are added to the active page first and recorded afterwards. For another page,
 * session_setup_pending tells whether a replay is worthwhile and apply_session_setup performs it.
 * Both look at the routes and per-origin headers kept in the engine state, since these call for
 * request interception too. The replay also writes back the identifier the browser gave each
 * script on that session.
 */
#include "cli/src/native/actions/launch/session_setup.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/src/native/actions/network/routes.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/tasks/network_controls.hpp"

namespace corvane::actions {

namespace {

using boost::asio::awaitable;

// Binary mode keeps the script's bytes as they are. An empty file is not an error: copying nothing
// sets the fail bit on `text`, not on `in`, so the result is an empty string.
Result<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("read error");
  return text.str();
}

// Routes or per-origin headers need paused requests on every page.
awaitable<bool> has_request_interception(DaemonState& state) {
  bool any = false;
  {
    auto lock = co_await state.routes->lock.read();
    any = !state.routes->value.empty();
  }
  // The routes lock is already released here, so the two locks are never held together, and one
  // route is enough to skip the second lock.
  if (any) co_return true;
  {
    auto lock = co_await state.origin_headers->lock.read();
    any = !state.origin_headers->value.empty();
  }
  co_return any;
}

}  // namespace

SessionSetup SessionSetup::from_launch_options(const cdp::LaunchOptions& options) {
  SessionSetup setup;
  setup.user_agent = options.user_agent;
  // `media` stays empty, so the replay sends only the feature list and no media type. Without a
  // colour scheme there is no media override at all.
  if (options.color_scheme)
    setup.emulated_media = EmulatedMedia{std::nullopt, {{"prefers-color-scheme", *options.color_scheme}}};
  return setup;
}

std::string SessionSetup::register_init_script(std::string source, std::string session_id,
                                               std::string browser_identifier) {
  // The counter only goes up and does not depend on the list's length, so an identifier is not
  // handed out twice even if scripts leave the list. Starting from 0, the first script becomes
  // "init-script-1".
  ++init_script_counter;
  std::string identifier = fmt::format("init-script-{}", init_script_counter);
  init_scripts.push_back(
      InitScriptSetup{identifier, std::move(source), {{std::move(session_id), std::move(browser_identifier)}}});
  return identifier;
}

awaitable<bool> session_setup_pending(DaemonState& state) {
  const SessionSetup& setup = state.session_setup;
  // The plain fields are tested first; the locks behind has_request_interception are taken only
  // when none of them settles the answer.
  if (setup.user_agent || setup.emulated_media || setup.timezone_id || setup.locale || setup.geolocation)
    co_return true;
  // An empty header map does not count as pending, though a replay started for another reason
  // still sends it.
  if (setup.extra_headers && !setup.extra_headers->empty()) co_return true;
  // Comparing the optional with true makes both "unset" and "false" count as nothing to do.
  if (setup.offline == true || !setup.init_scripts.empty()) co_return true;
  co_return co_await has_request_interception(state);
}

// `session_id` is taken by value because the coroutine uses it after suspending, when a caller's
// string might be gone. Steps run in sequence and are not undone: after a failure, the earlier
// settings stay on the page and the script identifiers already stored remain.
awaitable<Result<void>> apply_session_setup(DaemonState& state, std::string session_id) {
  if (!state.browser || !state.browser->client) co_return fail("Browser not launched");
  // The shared pointer keeps the client alive across the awaits below, even if `state.browser` is
  // replaced meanwhile.
  std::shared_ptr<cdp::CdpClient> client = state.browser->client;
  // Works from a copy, because other commands may change the setup while this coroutine is
  // suspended, and the loops and optionals below must stay valid.
  const SessionSetup setup = state.session_setup;

  // Emulation first; a browser that refuses an override leaves the page without it.
  std::vector<std::pair<std::string, Json>> emulation;
  if (setup.user_agent) emulation.emplace_back("Emulation.setUserAgentOverride", Json{{"userAgent", *setup.user_agent}});
  if (setup.emulated_media) {
    Json params = Json::object();
    if (setup.emulated_media->media) params["media"] = *setup.emulated_media->media;
    if (!setup.emulated_media->features.empty()) {
      Json features = Json::array();
      for (const auto& [name, value] : setup.emulated_media->features)
        features.push_back(Json{{"name", name}, {"value", value}});
      params["features"] = std::move(features);
    }
    emulation.emplace_back("Emulation.setEmulatedMedia", std::move(params));
  }
  if (setup.timezone_id) emulation.emplace_back("Emulation.setTimezoneOverride", Json{{"timezoneId", *setup.timezone_id}});
  if (setup.locale) emulation.emplace_back("Emulation.setLocaleOverride", Json{{"locale", *setup.locale}});
  if (setup.geolocation) {
    // Accuracy falls back to 1.0 when the user gave none, so the override carries all three
    // values.
    Json params{{"latitude", setup.geolocation->latitude},
                {"longitude", setup.geolocation->longitude},
                {"accuracy", setup.geolocation->accuracy.value_or(1.0)}};
    emulation.emplace_back("Emulation.setGeolocationOverride", std::move(params));
  }
  for (auto& [method, params] : emulation) {
    auto op = client->send_command(method, std::move(params), session_id);
    (void)co_await std::move(op);
  }

  if (setup.extra_headers) {
    auto setting = network::set_extra_headers(*client, session_id, *setup.extra_headers);
    if (auto set = co_await std::move(setting); !set) co_return set;
  }
  // An explicit false is sent as well, unlike in session_setup_pending, where it does not trigger
  // a replay.
  if (setup.offline) {
    auto setting = network::set_offline(*client, session_id, *setup.offline);
    if (auto set = co_await std::move(setting); !set) co_return set;
  }

  for (std::size_t i = 0; i < setup.init_scripts.size(); ++i) {
    Json params = Json::object();
    params["source"] = setup.init_scripts[i].source;
    auto op = client->send_command("Page.addScriptToEvaluateOnNewDocument", std::move(params), session_id);
    auto added = co_await std::move(op);
    if (!added) co_return fail(std::move(added.error()));
    // A reply without a string identifier counts as a failure, since there would be nothing to
    // record for this script on this session.
    if (!added->is_object() || !added->contains("identifier") || !(*added)["identifier"].is_string())
      co_return fail("Page.addScriptToEvaluateOnNewDocument returned no identifier");
    // Identifiers go into the live setup, not the copy. The list may have shrunk during the await,
    // so it is looked up again and the index checked before the write. Replaying on the same
    // session overwrites its entry; another session adds one.
    auto& current = state.session_setup.init_scripts;
    if (i >= current.size()) co_return fail("Init script setup changed while it was being applied");
    current[i].session_identifiers[session_id] = (*added)["identifier"].get<std::string>();
  }

  // Routes and headers are read now rather than from the copy, so changes made during the earlier
  // awaits are included.
  if (co_await has_request_interception(state)) {
    auto building = build_fetch_patterns(state);
    Json patterns = co_await std::move(building);
    auto making = build_fetch_enable_params(std::move(patterns), state);
    Json params = co_await std::move(making);
    auto op = client->send_command("Fetch.enable", std::move(params), session_id);
    if (auto enabled = co_await std::move(op); !enabled) co_return fail(std::move(enabled.error()));
  }
  co_return Result<void>{};
}

awaitable<void> apply_launch_init_scripts(DaemonState& state, std::vector<std::string> enable,
                                          std::vector<std::string> init_script_paths) {
  std::vector<std::string> scripts;
  for (const auto& feature : enable) {
    if (feature == "react-devtools" || feature == "react")
      scripts.emplace_back(kReactDevtoolsHookScript);
    else
      std::fprintf(stderr, "warning: unknown --enable feature '%s'\n", feature.c_str());
  }
  // Scripts keep the order features, files, plugins, and within each group the order given. An
  // unreadable file is skipped and the rest still load.
  for (const auto& path : init_script_paths) {
    auto text = read_text_file(path);
    if (!text) {
      std::fprintf(stderr, "warning: failed to read --init-script '%s': %s\n", path.c_str(), text.error().c_str());
      continue;
    }
    scripts.push_back(std::move(*text));
  }
  for (const auto& script : state.launch_plugin_init_scripts) scripts.push_back(script);

  // Without a browser or an active session nothing is registered, but warnings about features and
  // files have already been printed.
  if (!state.browser) co_return;
  auto session = state.browser->active_session_id();
  if (!session) co_return;
  std::vector<std::string> identifiers;
  for (const auto& script : scripts) {
    auto op = state.browser->add_script_to_evaluate(script);
    auto added = co_await std::move(op);
    // A refused script still gets a slot, which keeps `identifiers` parallel to `scripts`. It is
    // registered like the others, so later pages receive it in their replay.
    identifiers.push_back(added ? std::move(*added) : std::string());
  }
  for (std::size_t i = 0; i < scripts.size(); ++i)
    (void)state.session_setup.register_init_script(scripts[i], *session, identifiers[i]);
}

}  // namespace corvane::actions

#include "cli/src/native/actions/launch/remote_browsers.hpp"

#include <array>

#include <fmt/format.h>

#include "cli/src/native/actions/launch/launch_options.hpp"
#include "cli/src/native/providers/agentcore/agentcore.hpp"
#include "cli/src/native/providers/browser_use.hpp"
#include "cli/src/native/providers/browserbase.hpp"
#include "cli/src/native/providers/browserless.hpp"
#include "cli/src/native/providers/kernel.hpp"
#include "cli/src/plugins/browser_provider.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"
#include "cli/src/validation/text_case.hpp"

namespace corvane::actions {
namespace {

using json::Json;

constexpr std::array<std::string_view, 6> kBuiltInProviders = {"browserbase", "browserless", "browser-use",
                                                               "browseruse",  "kernel",      "agentcore"};
constexpr std::string_view kPluginLabel = "plugin:";

Json env_text_or_null(const char* name) {
  auto value = env_text(name);
  return value ? Json(std::move(*value)) : Json(nullptr);
}

// `name`: one of kBuiltInProviders.
boost::asio::awaitable<Result<ProviderConnection>> connect_built_in_provider(runtime::Runtime& runtime,
                                                                             std::string_view name) {
  if (name == "browserbase") {
    auto connect = providers::connect_browserbase();
    co_return co_await std::move(connect);
  }
  if (name == "browserless") {
    auto connect = providers::connect_browserless();
    co_return co_await std::move(connect);
  }
  if (name == "kernel") {
    auto connect = providers::connect_kernel();
    co_return co_await std::move(connect);
  }
  if (name == "agentcore") {
    auto connect = providers::agentcore::connect(runtime);
    co_return co_await std::move(connect);
  }
  co_return providers::connect_browser_use();
}

boost::asio::awaitable<void> close_built_in_provider_session(runtime::Runtime& runtime, ProviderSession session) {
  std::optional<boost::asio::awaitable<void>> release;
  if (session.provider == "browserbase") release = providers::close_browserbase(std::move(session.session_id));
  else if (session.provider == "browserless") release = providers::close_browserless(std::move(session.session_id));
  else if (session.provider == "kernel") release = providers::close_kernel(std::move(session.session_id));
  else if (session.provider == "agentcore")
    release = providers::agentcore::close_session(runtime, std::move(session.session_id));
  if (release) co_await std::move(*release);
}

}  // namespace

bool env_var_is_truthy(const char* name) {
  auto value = env_text(name);
  if (!value) return false;
  const std::string lowered = util::ascii_lower(*value);
  return !lowered.empty() && lowered != "false" && lowered != "no" && lowered != "0";
}

Json provider_plugin_launch_request(std::string_view provider, std::string_view session, const Json& options) {
  Json launch = Json::object();
  launch["headed"] = env_var_is_truthy("CORVANE_HEADED");
  launch["engine"] = env_text("CORVANE_ENGINE").value_or("chrome");
  launch["userAgent"] = env_text_or_null("CORVANE_USER_AGENT");
  launch["colorScheme"] = env_text_or_null("CORVANE_COLOR_SCHEME");
  if (options.is_object())
    for (const auto& [key, value] : options.items()) launch[key] = value;
  Json request = Json::object();
  request["launchOptions"] = std::move(launch);
  request["provider"] = std::string(provider);
  request["session"] = std::string(session);
  return request;
}

boost::asio::awaitable<Result<ProviderConnection>> connect_provider_with_plugins_and_options(
    runtime::Runtime& runtime, std::string session, std::string provider, plugins::PluginList plugins,
    Json options) {
  const std::string lowered = validation::lower_case(provider);
  for (auto name : kBuiltInProviders) {
    if (lowered != name) continue;
    auto connect = connect_built_in_provider(runtime, name);
    co_return co_await std::move(connect);
  }

  if (!plugins::find_plugin(plugins, provider))
    co_return fail(fmt::format("Unknown provider '{}'. Supported: browserbase, browserless, browser-use, kernel, "
                               "agentcore, or a configured plugin with browser.provider",
                               provider));
  Json request = provider_plugin_launch_request(provider, session, options);
  auto connect = plugins::connect_browser_provider_with_plugins(runtime, plugins, provider, std::move(request));
  auto browser = co_await std::move(connect);
  if (!browser) co_return fail(std::move(browser.error()));

  ProviderConnection connection;
  connection.ws_url = std::move(browser->cdp_url);
  connection.direct_page = browser->direct_page;
  connection.metadata = std::move(browser->metadata);
  if (browser->cleanup)
    connection.session = ProviderSession{fmt::format("{}{}", kPluginLabel, provider), json::dump(*browser->cleanup)};
  co_return connection;
}

std::optional<cdp::HandshakeHeaders> take_agentcore_ws_headers(ProviderConnection& connection) {
  return std::exchange(connection.ws_headers, std::nullopt);
}

boost::asio::awaitable<void> close_provider_session_with_plugins(runtime::Runtime& runtime, ProviderSession session,
                                                                 plugins::PluginList plugins) {
  if (!session.provider.starts_with(kPluginLabel)) {
    auto release = close_built_in_provider_session(runtime, std::move(session));
    co_await std::move(release);
    co_return;
  }
  auto cleanup = json::parse(session.session_id);
  if (!cleanup) co_return;
  auto release = plugins::close_browser_provider_with_plugins(
      runtime, plugins, session.provider.substr(kPluginLabel.size()), std::move(*cleanup));
  co_await std::move(release);
}

}  // namespace corvane::actions

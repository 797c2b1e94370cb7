#pragma once
// Provider plugins: "browser.launch" hands out a remote browser's DevTools
// address, "browser.close" gives it back.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::plugins {

// The browser of a "browser.launch" reply.
struct BrowserProviderResult {
  std::string cdp_url;  // under one of `cdpUrl`, `cdp_url`, `connectUrl`, `wsUrl`
  bool direct_page = false;
  std::optional<Json> cleanup;  // sent back as the "browser.close" request
  std::optional<Json> metadata;
};

// The reply's browser (`browser`, else `data`): none inside the outer optional
// when it carries neither, nothing at all when the reply does not read.
std::optional<std::optional<BrowserProviderResult>> read_browser_provider_reply(const Json& reply);

// Asks the provider plugin of that name for a browser (60 s). A reply that
// fails its checks after naming a `cleanup` is sent its "browser.close", so
// no remote browser is left behind.
boost::asio::awaitable<Result<BrowserProviderResult>> connect_browser_provider_with_plugins(
    runtime::Runtime& runtime, const PluginList& plugins, std::string name, Json payload);

// Sends "browser.close" with the cleanup value (15 s) when the plugin of that
// name is still configured as a provider; every outcome is dropped.
boost::asio::awaitable<void> close_browser_provider_with_plugins(runtime::Runtime& runtime, const PluginList& plugins,
                                                                 std::string name, Json cleanup);

}  // namespace corvane::plugins

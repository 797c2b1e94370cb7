/*
 * Gets a remote browser from a configured plugin and gives it back through the same plugin. A
 * launch goes from look-up through the plugin call to a strict reading of the reply. When that
 * reading fails or the address is empty, the cleanup value is taken from the raw reply and sent
 * through the close routine before the failure is returned. Closing reports nothing to its caller.
 */
#include "cli/src/plugins/browser_provider.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "cli/src/plugins/plugin_protocol.hpp"

namespace corvane::plugins {
namespace {

// invoke_plugin_process applies the limit once to writing the request and afresh to waiting for
// the output, so a slow plugin can take nearly twice this long.
constexpr std::chrono::seconds kLaunchTimeout{60};
constexpr std::chrono::seconds kCloseTimeout{15};
constexpr std::array<std::string_view, 4> kUrlNames = {"cdpUrl", "cdp_url", "connectUrl", "wsUrl"};

// A member that may be left out or null: absent either way.
std::optional<Json> optional_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<BrowserProviderResult> read_result(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  BrowserProviderResult result;
  int urls = 0;
  for (auto name : kUrlNames) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    // Two address names are refused even when their values agree, and a null address counts as
    // present and fails the string check.
    if (++urls > 1 || !it->is_string()) return std::nullopt;
    result.cdp_url = it->get<std::string>();
  }
  if (urls == 0) return std::nullopt;
  if (auto it = value.find("directPage"); it != value.end()) {
    // Unlike cleanup and metadata, a null here makes the whole reply unreadable.
    if (!it->is_boolean()) return std::nullopt;
    result.direct_page = it->get<bool>();
  }
  result.cleanup = optional_member(value, "cleanup");
  result.metadata = optional_member(value, "metadata");
  return result;
}

}  // namespace

std::optional<std::optional<BrowserProviderResult>> read_browser_provider_reply(const Json& reply) {
  return read_reply_result<BrowserProviderResult>(reply, "browser", read_result);
}

boost::asio::awaitable<Result<BrowserProviderResult>> connect_browser_provider_with_plugins(
    runtime::Runtime& runtime, const PluginList& plugins, std::string name, Json payload) {
  // The plugin list is used again after the wait if a cleanup has to be sent, so the caller must
  // keep it alive until this coroutine ends.
  const PluginConfig* plugin = find_plugin(plugins, name);
  if (!plugin) co_return fail(fmt::format("Browser provider plugin '{}' is not configured", name));
  auto op = invoke_plugin(runtime, *plugin, "browser.launch", kBrowserProvider, std::move(payload), kLaunchTimeout);
  Result<Json> reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));

  // Set only for failures that may leave a browser to release; a reply without any browser returns
  // at once, having no cleanup to send.
  std::optional<std::string> refused;
  auto read = read_browser_provider_reply(*reply);
  if (!read) refused = fmt::format("Browser provider plugin '{}' returned invalid JSON", name);
  else if (!*read) co_return fail(fmt::format("Browser provider plugin '{}' returned no browser", name));
  else if ((*read)->cdp_url.empty()) refused = fmt::format("Browser provider plugin '{}' returned an empty CDP URL", name);
  if (!refused) co_return std::move(**read);

  // The plugin may have started a browser all the same: give it back.
  if (const Json* browser = reply_result(*reply, "browser").value_or(nullptr); browser && browser->is_object()) {
    if (auto cleanup = optional_member(*browser, "cleanup")) {
      auto release = close_browser_provider_with_plugins(runtime, plugins, name, std::move(*cleanup));
      // Awaited before the failure is returned, so the caller's error is delayed by the close
      // call, whose outcome does not alter the message.
      co_await std::move(release);
    }
  }
  co_return fail(std::move(*refused));
}

boost::asio::awaitable<void> close_browser_provider_with_plugins(runtime::Runtime& runtime, const PluginList& plugins,
                                                                 std::string name, Json cleanup) {
  const PluginConfig* plugin = find_plugin(plugins, name);
  if (!plugin || !plugin_has_capability(*plugin, kBrowserProvider)) co_return;
  auto op = invoke_plugin(runtime, *plugin, "browser.close", kBrowserProvider, std::move(cleanup), kCloseTimeout);
  (void)co_await std::move(op);
}

}  // namespace corvane::plugins

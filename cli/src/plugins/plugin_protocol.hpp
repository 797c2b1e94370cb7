#pragma once
// One request to a plugin program: started afresh, one JSON document on its
// standard input, one JSON reply on its standard output.

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::plugins {

inline constexpr std::string_view kPluginProtocol = "corvane.plugin.v1";

// The entry has a name and a command (blank ones, Unicode white space only,
// count as missing) and declares `capability`.
Result<void> validate_plugin(const PluginConfig& plugin, std::string_view capability);

// The plugin's reply text checked: one JSON object with `protocol`
// "corvane.plugin.v1" and `success` true, returned whole. Fails with
// "Plugin '{}' returned invalid JSON", "... used unsupported protocol '{}'"
// (its first 200 characters, "…" when cut) or "... returned success=false".
Result<Json> check_plugin_reply(std::string_view name, std::string_view reply);

// The member of a checked reply that carries its result: `key`, else
// `data` (null counts as absent); null when it has neither. Nothing when the
// reply's `protocol` is no text or its `success` no boolean.
std::optional<const Json*> reply_result(const Json& reply, std::string_view key);

// That member read by `read` (an optional R): none inside the outer optional
// when the reply has no result, nothing at all when the reply or its result
// does not read.
template <class R, class Read>
std::optional<std::optional<R>> read_reply_result(const Json& reply, std::string_view key, Read read) {
  auto member = reply_result(reply, key);
  if (!member) return std::nullopt;
  if (!*member) return std::optional<R>{};
  std::optional<R> result = read(**member);
  if (!result) return std::nullopt;
  return result;
}

// Sends {capability, protocol, request, type} to the plugin's command (argv,
// no shell; standard error discarded) and waits for it to exit within
// `timeout` from the end of the write. Output beyond 1 MiB gives the request
// up ("Plugin '{}' wrote more than 1 MiB of output"). The reply is checked as
// `check_plugin_reply` does.
// The process runs on the runtime's blocking pool. Its group is killed when
// the request is given up (time-out, failed write, cancellation); a plugin
// that exits by itself keeps what it left running in the background.
boost::asio::awaitable<Result<Json>> invoke_plugin(runtime::Runtime& runtime, const PluginConfig& plugin,
                                                   std::string_view type, std::string_view capability,
                                                   Json payload, std::chrono::seconds timeout);

}  // namespace corvane::plugins

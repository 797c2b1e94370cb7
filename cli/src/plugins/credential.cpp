/*
 * Asks a named plugin for a login and passes it on only if user name and password are both filled
 * in. The plugin call comes first and has already checked protocol and success; the reply is then
 * read into a typed record, and each way it can fall short has its own message.
 */
#include "cli/src/plugins/credential.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/src/plugins/plugin_protocol.hpp"

namespace corvane::plugins {
namespace {

constexpr std::chrono::seconds kResolveTimeout{15};

// A credential under `data` is not read: only `credential` counts.
struct CredentialPluginResponse {
  // Both values were checked by check_plugin_reply before this record is read.
  std::string protocol;
  bool success = false;
  std::optional<ResolvedCredential> credential;

  static constexpr auto json_record() {
    return json::record("CredentialPluginResponse", json::field("protocol", &CredentialPluginResponse::protocol),
                        json::field("success", &CredentialPluginResponse::success),
                        json::field("credential", &CredentialPluginResponse::credential));
  }
};

}  // namespace

boost::asio::awaitable<Result<ResolvedCredential>> resolve_credential_with_plugins(runtime::Runtime& runtime,
                                                                                   const PluginList& plugins,
                                                                                   std::string name, Json payload) {
  const PluginConfig* plugin = find_plugin(plugins, name);
  if (!plugin) co_return fail(fmt::format("Credential plugin '{}' is not configured", name));
  auto op = invoke_plugin(runtime, *plugin, "credential.resolve", kCredentialRead, std::move(payload), kResolveTimeout);
  Result<Json> reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  auto response = json::from_json<CredentialPluginResponse>(std::move(*reply));
  // Syntax errors were already refused with this same text inside invoke_plugin; here it means
  // valid JSON that does not fit the record.
  if (!response) co_return fail(fmt::format("Credential plugin '{}' returned invalid JSON", name));
  if (!response->credential) co_return fail(fmt::format("Credential plugin '{}' returned no credential", name));
  if (response->credential->username.empty() || response->credential->password.empty())
    co_return fail(fmt::format("Credential plugin '{}' returned an incomplete credential", name));
  // The optional address, one-time code and selectors go out unchecked, so callers must handle
  // their absence.
  co_return std::move(*response->credential);
}

}  // namespace corvane::plugins

#pragma once
// Credential plugins: "credential.resolve" hands the login command a user
// name and password from an outside store.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/src/plugins/plugins.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::runtime { class Runtime; }

namespace corvane::plugins {

struct ResolvedCredential {
  std::string username;
  std::string password;
  std::optional<std::string> url;
  std::optional<std::string> otp;
  std::optional<std::string> usernameSelector;
  std::optional<std::string> passwordSelector;
  std::optional<std::string> submitSelector;

  static constexpr auto json_record() {
    return json::record("ResolvedCredential", json::field("username", &ResolvedCredential::username),
                        json::field("password", &ResolvedCredential::password),
                        json::field("url", &ResolvedCredential::url), json::field("otp", &ResolvedCredential::otp),
                        json::field("usernameSelector", &ResolvedCredential::usernameSelector),
                        json::field("passwordSelector", &ResolvedCredential::passwordSelector),
                        json::field("submitSelector", &ResolvedCredential::submitSelector));
  }
};

// The credential of the plugin of that name (15 s), with a user name and a
// password that are not empty. `payload` is {itemRef, profileName, url}.
boost::asio::awaitable<Result<ResolvedCredential>> resolve_credential_with_plugins(runtime::Runtime& runtime,
                                                                                   const PluginList& plugins,
                                                                                   std::string name, Json payload);

}  // namespace corvane::plugins

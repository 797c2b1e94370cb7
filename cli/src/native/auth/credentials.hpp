#pragma once
// The vault operations behind the credential commands: each checks the name,
// works on the profile files and answers a JSON object (never a password), or
// the vault's message.

#include <optional>
#include <string>
#include <string_view>

#include "cli/src/native/auth/profile.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::auth {

struct ProfileSelectors {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> submit;
};

// {saved: name}; an existing profile of the name is replaced whole.
Result<json::Json> auth_save(std::string name, std::string url, std::string username, std::string password,
                             ProfileSelectors selectors);
// {saved: name}; no selectors, the URL empty when none is given.
Result<json::Json> credentials_set(std::string name, std::string username, std::string password,
                                   std::optional<std::string> url);
// {profile: {name, url, username, the three selectors or null}}.
Result<json::Json> auth_show(std::string_view name);
// {hasPassword: true, name, url, username}.
Result<json::Json> credentials_get(std::string_view name);
// {profiles: [...]}: one entry per "*.json" file in directory order, a
// profile that does not load as {error: "Failed to decrypt", name: stem}.
// Never fails.
json::Json credentials_list();
// {deleted: name}; only that profile's file goes.
Result<json::Json> credentials_delete(std::string_view name);

// The whole profile, password included, for the login command.
Result<AuthProfile> credentials_get_full(std::string_view name);

}  // namespace corvane::auth

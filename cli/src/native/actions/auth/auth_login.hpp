#pragma once
// "auth_login": fills and submits a site's login form with a credential the
// caller never sees, from the vault or from a credential plugin, on a page it
// opens or (`noNavigate`) on the page already open at the credential's origin.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The page a no-navigate login works on.
struct AuthLoginBoundPage {
  std::string target_id;
  std::string session_id;
};

// "scheme://host[:port]" of an absolute http(s) URL with a host; else
// "Invalid {label} URL: expected an absolute HTTP(S) URL with a host".
Result<std::string> auth_login_origin(std::string_view url, std::string_view label);
// "Current page origin {} does not match credential origin {}" unless equal.
Result<void> ensure_auth_login_origin_matches(std::string_view current, std::string_view credential);

// {loggedIn, name}: true when the submit left the form's page or removed
// its password field; else false with a `reason`. No answer or message
// holds the password.
boost::asio::awaitable<Result<Json>> handle_auth_login(DaemonState& state, const Json& command);

}  // namespace corvane::actions

#pragma once
// The `a11y` command: an accessibility audit of the active page and all its
// frames, optionally after navigating it.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `url` (navigate first, with the navigate command's own keys), `tags`
// (comma-separated rule tags), `selector` (limits the top document). Data:
// {url, axeVersion, counts, violations, incomplete}.
boost::asio::awaitable<Result<Json>> handle_a11y(DaemonState& state, const Json& command);

}  // namespace corvane::actions

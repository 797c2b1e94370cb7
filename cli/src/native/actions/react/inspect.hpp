#pragma once
// The `react_inspect` command: one element's key, props, hooks, state and
// context, its owners and its source location, as the page's React DevTools
// backend reports them.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `fiberId` when it is a JSON integer in the signed 64-bit range.
std::optional<std::int64_t> inspect_fiber_id(const Json& command);

// `fiberId`. Data: {source, text}, as the page script built them.
boost::asio::awaitable<Result<Json>> handle_react_inspect(DaemonState& state, const Json& command);

}  // namespace corvane::actions

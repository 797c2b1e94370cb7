#pragma once
// Read-only element queries: gettext, innertext, innerhtml, inputvalue,
// getattribute, isvisible, isenabled, ischecked, count, boundingbox and
// styles. Each acts once on the element as it is, with no wait.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// Data: {text, origin}, {text}, {html}, {value}, {value, origin} (the
// attribute `attribute`, or null), {visible, origin}, {enabled, origin},
// {checked, origin}. `origin` is the top page's URL ("" when unreadable).
boost::asio::awaitable<Result<Json>> handle_gettext(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_innertext(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_innerhtml(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_inputvalue(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_getattribute(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_isvisible(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_isenabled(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_ischecked(DaemonState& state, const Json& command);

// The matches of a CSS selector (or XPath after "xpath=") in the top
// document. A selector the page cannot read fails with "Evaluation error: {}".
// Data: {count, selector}.
boost::asio::awaitable<Result<Json>> handle_count(DaemonState& state, const Json& command);
// Data: {x, y, width, height} in the viewport of the element's frame.
boost::asio::awaitable<Result<Json>> handle_boundingbox(DaemonState& state, const Json& command);
// Computed values of `properties` (texts of an array), else of every
// property. Data: {styles}.
boost::asio::awaitable<Result<Json>> handle_styles(DaemonState& state, const Json& command);

}  // namespace corvane::actions

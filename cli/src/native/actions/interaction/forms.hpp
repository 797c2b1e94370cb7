#pragma once
// Form commands: check, uncheck, select, multiselect, clear, selectall,
// setvalue and upload. Except multiselect, each names its element by
// `selector` (a reference or a CSS or XPath selector) in the selected frame.

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `selector` brought to checked (or unchecked) unless it is so already: a
// click, then a fallback click when the state did not follow. A dispatched
// click moves the pointer there; one that opened a JavaScript dialog leaves
// its release owed to the dialog command, as a click does.
// Data: {checked: selector} or {unchecked: selector}.
boost::asio::awaitable<Result<Json>> handle_check(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_uncheck(DaemonState& state, const Json& command);
// The option values of `values` (a text or the texts of an array), else of
// `value`. Data: {selected: values}.
boost::asio::awaitable<Result<Json>> handle_select(DaemonState& state, const Json& command);
// The options of the CSS `selector` in the top document whose values `values`
// lists become selected, the others unselected. Data: {selected: values
// selected afterwards}.
boost::asio::awaitable<Result<Json>> handle_multiselect(DaemonState& state, const Json& command);
// Data: {cleared: selector}.
boost::asio::awaitable<Result<Json>> handle_clear(DaemonState& state, const Json& command);
// Data: {selected: selector}.
boost::asio::awaitable<Result<Json>> handle_selectall(DaemonState& state, const Json& command);
// `value` assigned with input and change events. Data: {set: selector, value}.
boost::asio::awaitable<Result<Json>> handle_setvalue(DaemonState& state, const Json& command);
// The texts of `files` (else `file`) given to a file input.
// Data: {selector, uploaded: count}.
boost::asio::awaitable<Result<Json>> handle_upload(DaemonState& state, const Json& command);

}  // namespace corvane::actions

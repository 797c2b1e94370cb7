#pragma once
// Locators: commands that find one element with a page script and act on it
// with their subaction (getbytext, getbylabel, getbyplaceholder,
// getbyalttext, getbytitle, getbytestid, nth), and "find", which lists the
// matches of a selector.
//
// The script marks the element it found with `data-corvane-located` set to a
// token of this command alone, and the subaction gets the selector of that
// token. Script, subaction and clean-up all work in one document: the
// selected frame's, else the top page's. The mark is removed after the
// subaction, whatever the outcome.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

inline constexpr std::string_view kLocatedMarker = "data-corvane-located";

// `text`, `exact`: the first element whose rendered text (read across
// inline elements, as laid out) holds the value while no element inside it
// does (exact: whose rendered text, trimmed, is the value). Case counts.
boost::asio::awaitable<Result<Json>> handle_getbytext(DaemonState& state, const Json& command);
// `label`, `exact`: the control of a label, else an element by `aria-label`,
// else by the text its `aria-labelledby` names.
boost::asio::awaitable<Result<Json>> handle_getbylabel(DaemonState& state, const Json& command);
// `placeholder`: an input or text area whose placeholder is the value.
boost::asio::awaitable<Result<Json>> handle_getbyplaceholder(DaemonState& state, const Json& command);
// `text`: an element whose `alt` is the value.
boost::asio::awaitable<Result<Json>> handle_getbyalttext(DaemonState& state, const Json& command);
// `text`: an element whose `title` is the value.
boost::asio::awaitable<Result<Json>> handle_getbytitle(DaemonState& state, const Json& command);
// `testId`: an element whose `data-testid` is the value.
boost::asio::awaitable<Result<Json>> handle_getbytestid(DaemonState& state, const Json& command);

// The shared body of the six: `kind` names the search ("text", "label",
// "placeholder", "alttext", "title", "testid"), `key` the command key of its
// value. Fails with "Missing '{key}' parameter" or "No element found by
// {kind} '{value}'".
boost::asio::awaitable<Result<Json>> handle_semantic_locator(DaemonState& state, const Json& command,
                                                             std::string_view kind, std::string_view key);

// `selector` (CSS), `index` (a 64-bit integer; from the end when negative).
// Fails with "No element at index {index} for selector '{selector}'".
boost::asio::awaitable<Result<Json>> handle_nth(DaemonState& state, const Json& command);

// `selector` (CSS) in the top document. Data: {elements: [{index, tagName,
// text, visible}], selector}.
boost::asio::awaitable<Result<Json>> handle_find(DaemonState& state, const Json& command);

// Runs `script` (a function expression (document, query)) with `query` plus
// the marker and this command's token, in the selected frame's document or
// the top page's; when it marked an element, runs the command's subaction on
// it, else fails with `not_found`. The mark is removed either way.
boost::asio::awaitable<Result<Json>> act_on_marked_element(DaemonState& state, const Json& command,
                                                           std::string_view script, Json query,
                                                           std::string not_found);

}  // namespace corvane::actions

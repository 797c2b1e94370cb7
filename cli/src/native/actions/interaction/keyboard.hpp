#pragma once
// Keyboard and text-entry commands: press, keydown, keyup, keyboard, type,
// inserttext, input_keyboard, clipboard and fill. Keys and text go to the
// active page's session, which delivers them to the focused element.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// `key` (a key name or chord) pressed and released. Data: {pressed: key}.
boost::asio::awaitable<Result<Json>> handle_press(DaemonState& state, const Json& command);
// A bare keyDown or keyUp of `key`, looked up nowhere. Data: {keydown|keyup: key}.
boost::asio::awaitable<Result<Json>> handle_keydown(DaemonState& state, const Json& command);
boost::asio::awaitable<Result<Json>> handle_keyup(DaemonState& state, const Json& command);
// `subaction` "type" or "insertText" with `text`; otherwise one key event of
// `eventType` with the text keys `key`, `code`, `text`.
// Data: {typed: text}, {inserted: true} or {dispatched: type}.
boost::asio::awaitable<Result<Json>> handle_keyboard(DaemonState& state, const Json& command);
// `text` typed into `selector` (focused first, emptied when `clear` is true),
// a pause of `delay` ms after each character. Data: {typed: text}.
boost::asio::awaitable<Result<Json>> handle_type(DaemonState& state, const Json& command);
// One "Input.insertText". Data: {inserted: true}.
boost::asio::awaitable<Result<Json>> handle_inserttext(DaemonState& state, const Json& command);
// One key event of `type` with `key`, `code`, `text` passed on as they stand.
// Data: {dispatched: type}.
boost::asio::awaitable<Result<Json>> handle_input_keyboard(DaemonState& state, const Json& command);
// `subAction` (else `operation`): "copy" and "paste" press the clipboard
// shortcut, "write" writes `text` (else `value`), anything else reads.
// Data: {copied: true}, {pasted: true}, {written: text} or {text}.
boost::asio::awaitable<Result<Json>> handle_clipboard(DaemonState& state, const Json& command);
// `value` filled into `selector`, on the WebDriver backend when the session
// has no browser. Data: {filled: selector}.
boost::asio::awaitable<Result<Json>> handle_fill(DaemonState& state, const Json& command);

// The modifier of the platform's clipboard shortcuts (Control on Linux).
std::int32_t clipboard_shortcut_modifiers();

}  // namespace corvane::actions

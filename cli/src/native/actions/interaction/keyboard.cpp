/*
 * Turns keyboard, text-entry and clipboard commands into input on the active page. Raw key events
 * and inserted text go straight out as protocol commands. Key presses and typed text go through
 * the interaction layer, together with the sessions in which a dialog may be reported, and their
 * results are turned into the answer by `answer_input`, which also gets the session state.
 * Clipboard reads and writes are scripts evaluated in the page, and fill can run on a WebDriver
 * backend instead.
 */
#include "cli/src/native/actions/interaction/keyboard.hpp"

#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/interaction/key_chord.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"
#include "cli/src/native/interaction/keyboard.hpp"
#include "cli/src/native/interaction/text_entry.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

// Sends one command on the page's session and keeps its error but not its reply. `page` is held by
// reference across the await, so the caller must keep it alive until this coroutine is done.
awaitable<Result<void>> send(const ActivePage& page, std::string method, Json params) {
  auto op = page.client->send_command_typed<Json>(std::move(method), std::move(params), page.session_id);
  if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

// Delivers the whole text in one step, without the key events that typing produces.
awaitable<Result<void>> insert_text(const ActivePage& page, std::string text) {
  auto sending = send(page, "Input.insertText", Json{{"text", std::move(text)}});
  co_return co_await std::move(sending);
}

// A keyDown or keyUp with nothing but the key.
awaitable<Result<Json>> bare_key_event(DaemonState& state, const Json& command, const char* type,
                                       const char* answer) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto key = required_text(command, "key");
  if (!key) co_return fail(std::move(key.error()));
  // The key goes out whole: "Control+a" is not split here and would be sent as the name of a
  // single key.
  auto sending = send(*page, "Input.dispatchKeyEvent", Json{{"type", type}, {"key", *key}});
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  co_return Json{{answer, std::move(*key)}};
}

// Where a dialog that keys sent to the page open is reported.
std::vector<std::string> dialog_sessions(const DaemonState& state, const ActivePage& page) {
  return interaction::page_dialog_sessions(page.session_id, state.iframe_sessions);
}

// Presses the letter with the platform's modifier and leaves the copying or pasting to the page.
// The `true` in the answer says that the keys were pressed, not that the clipboard changed or that
// anything was inserted.
awaitable<Result<Json>> press_shortcut(DaemonState& state, const ActivePage& page, const char* key,
                                       const char* answer) {
  auto pressing = interaction::press_key_with_modifiers(page.client, page.session_id, key,
                                                        clipboard_shortcut_modifiers(), dialog_sessions(state, page));
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return fail(std::move(pressed.error()));
  co_return answer_input(state, Json{{answer, true}}, std::move(*pressed));
}

}  // namespace

awaitable<Result<Json>> handle_press(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto key = required_text(command, "key");
  if (!key) co_return fail(std::move(key.error()));
  // The chord is parsed into a separate value because the answer repeats the text as given:
  // "Control+a" presses "a" with the Control bit and answers {pressed: "Control+a"}.
  auto chord = parse_key_chord(*key);
  auto pressing = interaction::press_key_with_modifiers(page->client, page->session_id, std::move(chord.key),
                                                        chord.modifiers, dialog_sessions(state, *page));
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return fail(std::move(pressed.error()));
  co_return answer_input(state, Json{{"pressed", std::move(*key)}}, std::move(*pressed));
}

awaitable<Result<Json>> handle_keydown(DaemonState& state, const Json& command) {
  co_return co_await bare_key_event(state, command, "keyDown", "keydown");
}

awaitable<Result<Json>> handle_keyup(DaemonState& state, const Json& command) {
  co_return co_await bare_key_event(state, command, "keyUp", "keyup");
}

awaitable<Result<Json>> handle_keyboard(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  const std::string* subaction = text_member(command, "subaction");
  // Any other subaction, or none, falls through to the single key event below.
  if (subaction && (*subaction == "type" || *subaction == "insertText")) {
    auto text = required_text(command, "text");
    if (!text) co_return fail(std::move(text.error()));
    if (*subaction == "type") {
      auto typing = interaction::type_text_into_active_context(page->client, page->session_id, *text, std::nullopt,
                                                               dialog_sessions(state, *page));
      auto typed = co_await std::move(typing);
      if (!typed) co_return fail(std::move(typed.error()));
      co_return answer_input(state, Json{{"typed", std::move(*text)}}, std::move(*typed));
    }
    // The text can be moved away here because the answer does not repeat it, unlike that of
    // "type".
    auto inserting = insert_text(*page, std::move(*text));
    if (auto inserted = co_await std::move(inserting); !inserted) co_return fail(std::move(inserted.error()));
    co_return Json{{"inserted", true}};
  }
  const std::string* event_type = text_member(command, "eventType");
  // The type is not checked here; a word the protocol does not know goes out too, and the error
  // that comes back becomes the command's.
  const std::string type = event_type ? *event_type : "keyDown";
  Json params{{"type", type}};
  // Values that are not text are left out: with `key` "a" and `text` 5 the event carries the type
  // and the key alone.
  for (const char* key : {"key", "code", "text"})
    if (const std::string* value = text_member(command, key)) params[key] = *value;
  auto sending = send(*page, "Input.dispatchKeyEvent", std::move(params));
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  co_return Json{{"dispatched", type}};
}

awaitable<Result<Json>> handle_type(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto selector = required_text(command, "selector");
  if (!selector) co_return fail(std::move(selector.error()));
  auto text = required_text(command, "text");
  if (!text) co_return fail(std::move(text.error()));
  const Json* clear = member(command, "clear");
  auto typing = interaction::type_text(page->client, page->session_id, std::move(*selector), *text,
                                       clear && *clear == Json(true),
                                       whole_key(command, "delay"), state.ref_map,
                                       state.iframe_sessions);
  auto typed = co_await std::move(typing);
  if (!typed) co_return fail(std::move(typed.error()));
  co_return answer_input(state, Json{{"typed", std::move(*text)}}, std::move(*typed));
}

awaitable<Result<Json>> handle_inserttext(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto text = required_text(command, "text");
  if (!text) co_return fail(std::move(text.error()));
  // The same step as the keyboard command's "insertText". No selector is read, so the text goes
  // wherever the focus is.
  auto inserting = insert_text(*page, std::move(*text));
  if (auto inserted = co_await std::move(inserting); !inserted) co_return fail(std::move(inserted.error()));
  co_return Json{{"inserted", true}};
}

awaitable<Result<Json>> handle_input_keyboard(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  const std::string* given = text_member(command, "type");
  const std::string type = given ? *given : "keyDown";
  Json params{{"type", type}};
  // Unlike the keyboard command, this one forwards values of any JSON type, so a `text` of 5
  // reaches the browser, which may refuse it.
  for (const char* key : {"key", "code", "text"})
    if (const Json* value = member(command, key)) params[key] = *value;
  auto sending = send(*page, "Input.dispatchKeyEvent", std::move(params));
  if (auto sent = co_await std::move(sending); !sent) co_return fail(std::move(sent.error()));
  co_return Json{{"dispatched", type}};
}

awaitable<Result<Json>> handle_clipboard(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  // `operation` is looked at when `subAction` is absent. A `subAction` that is not text still
  // hides it, leaves the operation empty and so leads to the read at the end.
  const Json* chosen = member(command, "subAction");
  if (!chosen) chosen = member(command, "operation");
  const std::string operation = chosen && chosen->is_string() ? chosen->get<std::string>() : std::string();
  if (operation == "copy") co_return co_await press_shortcut(state, *page, "c", "copied");
  if (operation == "paste") co_return co_await press_shortcut(state, *page, "v", "pasted");
  if (operation == "write") {
    const Json* given = member(command, "text");
    // Presence decides here too: a `text` that is not text fails the command even when `value`
    // would do.
    if (!given) given = member(command, "value");
    if (!given || !given->is_string()) co_return fail("Missing 'text' parameter");
    std::string text = given->get<std::string>();
    // The text is embedded as a script literal, so that quotes and line breaks in it remain part
    // of the text and do not end the expression.
    auto writing = state.browser->evaluate("navigator.clipboard.writeText(" + js_literal(text) + ")");
    if (auto written = co_await std::move(writing); !written) co_return fail(std::move(written.error()));
    co_return Json{{"written", std::move(text)}};
  }
  auto reading = state.browser->evaluate("navigator.clipboard.readText()");
  auto text = co_await std::move(reading);
  if (!text) co_return fail(std::move(text.error()));
  co_return Json{{"text", std::move(*text)}};
}

awaitable<Result<Json>> handle_fill(DaemonState& state, const Json& command) {
  // Both parameters are checked before any page is asked for, because the command can also run in
  // a session without a browser.
  auto selector = required_text(command, "selector");
  if (!selector) co_return fail(std::move(selector.error()));
  auto value = required_text(command, "value");
  if (!value) co_return fail(std::move(value.error()));
  // A browser takes precedence when both are there. This branch must come before `active_page`,
  // and it hands the selector over as it stands, without the snapshot's references or the iframe
  // sessions.
  if (!state.browser && state.webdriver_backend) {
    auto filling = state.webdriver_backend->fill(*selector, std::move(*value));
    if (auto filled = co_await std::move(filling); !filled) co_return fail(std::move(filled.error()));
    co_return Json{{"filled", std::move(*selector)}};
  }
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto filling = interaction::fill(page->client, page->session_id, *selector, std::move(*value), state.ref_map,
                                   state.iframe_sessions);
  auto interrupted = co_await std::move(filling);
  if (!interrupted) co_return fail(std::move(interrupted.error()));
  // The fill reports just whether it was interrupted, so the second part of the outcome is left
  // empty. The selector was passed on as a copy and is still whole for the answer.
  co_return answer_input(state, Json{{"filled", std::move(*selector)}}, {*interrupted, std::nullopt});
}

}  // namespace corvane::actions

/*
 * Turns click, double-click and hover commands into pointer input on the active session.
 * handle_click takes one of three routes: the WebDriver backend when there is no browser, a new
 * tab for a link's target, or a click, which any mode but "instant" precedes with a pointer move.
 * approach runs before click_and_record, and a dialog during the move ends the command before the
 * click. The routes through the browser's pointer share the position, cursor history and owed
 * release in the daemon state.
 */
#include "cli/src/native/actions/interaction/click_commands.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "cli/src/native/actions/navigation/tabs.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

namespace {

// Runs with the element as `this` and resolves the attribute against the document's base: under a
// base path of /docs/x/, "../a" becomes /docs/a. An absent, empty or unparsable href gives null.
constexpr std::string_view kAbsoluteHref =
    "function() { var h = this.getAttribute('href'); if (!h) return null; "
    "try { return new URL(h, document.baseURI).toString(); } catch(e) { return null; } }";

// `dialogOpened` is written only when true, so a missing key means that no dialog opened.
Json clicked(const std::string& selector, bool dialog_opened) {
  Json data{{"clicked", selector}};
  if (dialog_opened) data["dialogOpened"] = true;
  return data;
}

// Opens the link's absolute target as a new tab instead of clicking it.
awaitable<Result<Json>> open_in_new_tab(DaemonState& state, std::string page_session, std::string selector) {
  auto& client = state.browser->client;
  auto resolving = element::resolve_element_object_id(client, state.ref_map, std::move(page_session),
                                                      state.iframe_sessions, selector);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  cdp::CallFunctionOnParams params{std::string(kAbsoluteHref), object->object_id, std::nullopt, true, std::nullopt};
  // Sent to the session that the element was resolved in, which can differ from the page's session
  // when the element is in an iframe.
  auto reading = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(params),
                                                                 object->session_id);
  auto href = co_await std::move(reading);
  if (!href) co_return fail(std::move(href.error()));
  // The script's null is no string, so each kind of unusable href ends here with the same message.
  if (!href->result.value || !href->result.value->is_string())
    co_return fail(fmt::format("Element '{}' does not have an href attribute. --new-tab only works on links.",
                               selector));
  std::string url = href->result.value->get<std::string>();
  Json tab_command{{"url", url}};
  auto opening = handle_tab_new(state, tab_command);
  if (auto opened = co_await std::move(opening); !opened) co_return fail(std::move(opened.error()));
  co_return Json{{"clicked", std::move(selector)}, {"newTab", true}, {"url", std::move(url)}};
}

// Moves the pointer onto the element before a click that is not instant.
// True when a dialog opened on the way.
awaitable<Result<bool>> approach(DaemonState& state, const std::string& page_session, const std::string& selector,
                                 const std::string& mode, std::uint64_t seed) {
  auto& client = state.browser->client;
  auto resolving = element::resolve_element_center(client, state.ref_map, page_session, state.iframe_sessions,
                                                   selector);
  auto point = co_await std::move(resolving);
  if (!point) co_return fail(std::move(point.error()));
  // The element may lie in a frame with a session of its own, so the move also needs that
  // session's viewport offset relative to the page.
  auto measuring = element::session_viewport_offset(client, page_session, point->session_id, state.iframe_sessions);
  auto offset = co_await std::move(measuring);
  if (!offset) co_return fail(std::move(offset.error()));
  MouseMove move;
  move.target = {point->x, point->y};
  // "smooth" alone gets a duration here and "human" sets the flag below; another mode that is not
  // "instant" moves with duration 0 and no flag.
  move.duration_ms = mode == "smooth" ? 200 : 0;
  move.seed = seed;
  move.offset = *offset;
  move.human = mode == "human";
  std::vector<std::string> watched{point->session_id, page_session};
  auto moving = move_mouse_interpolated(client, point->session_id, std::move(watched), state.pointer,
                                        *state.cursor_history, move);
  auto moved = co_await std::move(moving);
  // Follows the pointer only after a move that succeeded without a dialog; a failure or an
  // interruption goes back to the caller as it is.
  if (moved && !*moved) co_await state.follow_recorded_pointer(point->session_id, point->x, point->y);
  co_return moved;
}

// Clicks and records the outcome: the pointer, the history and, when a dialog
// opened, the owed release.
awaitable<Result<Json>> click_and_record(DaemonState& state, const std::string& page_session,
                                         const std::string& selector, std::string button, std::int32_t count) {
  auto clicking = interaction::click(state.browser->client, page_session, state.ref_map, selector,
                                     std::move(button), count, state.iframe_sessions);
  auto outcome = co_await std::move(clicking);
  if (!outcome) co_return fail(std::move(outcome.error()));
  // Recorded before the dialog check, so the pointer and history take in the click even when a
  // dialog cut it short.
  record_click_animation(*outcome, state.pointer, *state.cursor_history);
  if (!outcome->dialog_opened)
    co_await state.follow_recorded_pointer(outcome->session_id, outcome->page_x, outcome->page_y);
  // Without a dialog the stored release is left alone; with one it is overwritten by this click's.
  if (outcome->dialog_opened) state.pending_release = outcome->release;
  co_return clicked(selector, outcome->dialog_opened);
}

}  // namespace

awaitable<Result<Json>> handle_click(DaemonState& state, const Json& command) {
  // Checked ahead of the browser because the WebDriver route needs the selector as well.
  const std::string* named = text_member(command, "selector");
  if (!named) co_return fail("Missing 'selector' parameter");
  std::string selector = *named;
  if (!state.browser) {
    if (!state.webdriver_backend) co_return fail("Browser not launched");
    // The backend receives the selector alone; the remaining keys are read further down, for the
    // DevTools browser.
    auto clicking = state.webdriver_backend->click(selector);
    if (auto done = co_await std::move(clicking); !done) co_return fail(std::move(done.error()));
    co_return clicked(selector, false);
  }
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const Json* new_tab = json::member(command, "newTab");
  // JSON true is required: the text "true" goes on to an ordinary click. This is decided before
  // the button, count and input mode are read, so they have no effect on a new tab.
  if (new_tab && *new_tab == Json(true)) {
    auto opening = open_in_new_tab(state, *session, selector);
    co_return co_await std::move(opening);
  }

  const std::string* named_button = text_member(command, "button");
  std::string button = named_button ? *named_button : "left";
  // An absent or non-integer count becomes 1, while 0 and negative counts are passed on unchanged.
  const std::int32_t count = low_bits_key(command, "clickCount").value_or(1);
  const std::string* mode = text_member(command, "inputMode");
  const std::string input_mode = mode ? *mode : state.default_input_mode;
  if (input_mode != "instant") {
    const std::uint64_t seed = whole_key(command, "seed").value_or(0);
    auto approaching = approach(state, *session, selector, input_mode, seed);
    auto interrupted = co_await std::move(approaching);
    if (!interrupted) co_return fail(std::move(interrupted.error()));
    if (*interrupted) {
      // The dialog opened while the pointer was still moving, before this click pressed a button.
      // No release is owed, and an older one must not be left for the dialog command to send.
      state.pending_release.reset();
      co_return clicked(selector, true);
    }
  }
  auto clicking = click_and_record(state, *session, selector, std::move(button), count);
  co_return co_await std::move(clicking);
}

// Needs a DevTools browser, with no WebDriver route, and reports a missing browser or session
// before a missing selector.
awaitable<Result<Json>> handle_dblclick(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::string* selector = text_member(command, "selector");
  if (!selector) co_return fail("Missing 'selector' parameter");
  std::string button = "left";
  // One click call with count 2, made without approach, so the session's default input mode plays
  // no part.
  auto clicking = click_and_record(state, *session, *selector, std::move(button), 2);
  co_return co_await std::move(clicking);
}

awaitable<Result<Json>> handle_hover(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::string* selector = text_member(command, "selector");
  if (!selector) co_return fail("Missing 'selector' parameter");
  auto hovering = interaction::hover(state.browser->client, *session, state.ref_map, *selector, state.iframe_sessions);
  auto point = co_await std::move(hovering);
  if (!point) co_return fail(std::move(point.error()));
  // Position and history are updated whether or not a dialog opened; a dialog skips just the
  // follow step. The history entry carries the buttons currently held, since hovering does not
  // change them here.
  state.pointer.x = point->x;
  state.pointer.y = point->y;
  recording::record_cursor(*state.cursor_history, point->x, point->y, state.pointer.buttons);
  if (!point->dialog_opened) co_await state.follow_recorded_pointer(point->session_id, point->x, point->y);
  Json data{{"hovered", *selector}};
  if (point->dialog_opened) data["dialogOpened"] = true;
  co_return data;
}

}  // namespace corvane::actions

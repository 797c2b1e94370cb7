/*
 * Carries out focus, scrolling, highlighting and event dispatch by running small functions in the
 * page. The three commands that need nothing but an element differ in their script and answer key,
 * and share one coroutine that resolves the target, runs the function and hands the selector back.
 * Dispatch and scroll read further keys of the command first and pass them to the interaction
 * layer. In all of them the first step that fails ends the command with its own error.
 */
#include "cli/src/native/actions/interaction/focus_scroll.hpp"

#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/interaction/element_call.hpp"
#include "cli/src/native/interaction/focus_scroll.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;
using json::text_member;

namespace {

// These are function expressions, not arrow functions, because the element arrives as `this`,
// which an arrow function would not take from its caller.
constexpr std::string_view kFocus = "function() { this.focus(); }";
constexpr std::string_view kScrollIntoView =
    "function() { this.scrollIntoView({ block: 'center', inline: 'center' }); }";
// The timer runs in the page, so the command answers without waiting for the outline to go.
// Setting the inline properties to empty text hands the outline back to the page's style sheets.
constexpr std::string_view kHighlight =
    "function() { this.style.outline = '2px solid red'; this.style.outlineOffset = '2px';"
    " setTimeout(() => { this.style.outline = ''; this.style.outlineOffset = ''; }, 3000); }";

// Runs the function on `selector` and answers {key: selector}.
awaitable<Result<Json>> act_on_element(DaemonState& state, const Json& command, std::string_view function,
                                       const char* key) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto running = interaction::run_on_element(target->page.client, target->page.session_id, target->selector,
                                             state.ref_map, state.iframe_sessions, std::string(function),
                                             interaction::Thrown::ignored);
  if (auto ran = co_await std::move(running); !ran) co_return fail(std::move(ran.error()));
  // The selector is moved out after the await, because the operation above was handed it too.
  co_return Json{{key, std::move(target->selector)}};
}

}  // namespace

awaitable<Result<Json>> handle_focus(DaemonState& state, const Json& command) {
  co_return co_await act_on_element(state, command, kFocus, "focused");
}

awaitable<Result<Json>> handle_scrollintoview(DaemonState& state, const Json& command) {
  co_return co_await act_on_element(state, command, kScrollIntoView, "scrolled");
}

awaitable<Result<Json>> handle_highlight(DaemonState& state, const Json& command) {
  co_return co_await act_on_element(state, command, kHighlight, "highlighted");
}

awaitable<Result<Json>> handle_dispatch(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Presence decides, not type: an `event` that is not text fails the command even when
  // `eventType` holds a usable name.
  const Json* chosen = member(command, "event");
  if (!chosen) chosen = member(command, "eventType");
  if (!chosen || !chosen->is_string()) co_return fail("Missing 'event' parameter");
  std::string type = chosen->get<std::string>();
  const Json* init = member(command, "eventInit");
  auto dispatching = interaction::dispatch_event(target->page.client, target->page.session_id, target->selector,
                                                 state.ref_map, state.iframe_sessions, type,
                                                 init ? std::optional<Json>(*init) : std::nullopt);
  if (auto dispatched = co_await std::move(dispatching); !dispatched) co_return fail(std::move(dispatched.error()));
  co_return Json{{"dispatched", std::move(type)}, {"selector", std::move(target->selector)}};
}

awaitable<Result<Json>> handle_scroll(DaemonState& state, const Json& command) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  // The selector is optional here, so the page is resolved alone; the element commands above fail
  // without their target.
  const std::string* selector = text_member(command, "selector");
  double dx = number_key(command, "x").value_or(0);
  double dy = number_key(command, "y").value_or(0);
  // A direction replaces one axis and leaves the other as given: "up" with `amount` 120 and `x` 15
  // scrolls by dx 15, dy -120. Without `amount` the distance is 300, and an unknown word leaves
  // both `x` and `y` in force.
  if (const std::string* direction = text_member(command, "direction")) {
    const double amount = number_key(command, "amount").value_or(300);
    if (*direction == "up") dy = -amount;
    else if (*direction == "down") dy = amount;
    else if (*direction == "left") dx = -amount;
    else if (*direction == "right") dx = amount;
  }
  auto scrolling = interaction::scroll(page->client, page->session_id,
                                       selector ? std::optional<std::string>(*selector) : std::nullopt, dx, dy,
                                       state.ref_map, state.iframe_sessions);
  if (auto scrolled = co_await std::move(scrolling); !scrolled) co_return fail(std::move(scrolled.error()));
  co_return Json{{"scrolled", true}};
}

}  // namespace corvane::actions

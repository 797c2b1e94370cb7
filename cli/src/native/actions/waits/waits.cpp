/*
 * Carries out the wait commands of the daemon: each handler takes the active page's session, reads
 * its parameters from the JSON command, runs one wait and shapes the answer. handle_wait is the
 * general one. It picks a single target from the command and sends it to the selected frame if
 * there is one, to a special path when a load state is asked of a page with a pending navigation,
 * and otherwise to the page's document. The other handlers each serve one kind of wait and work on
 * the page without looking at the selected frame.
 */
#include "cli/src/native/actions/waits/waits.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "adapter/documents/evaluation.hpp"
#include "adapter/documents/frame_owner.hpp"
#include "cli/src/native/actions/navigation/document_follow.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/native/actions/waits/page_tests.hpp"
#include "cli/src/native/actions/waits/wait_primitives.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/deadline.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

std::string state_text(const Json& command, std::string_view key, std::string_view fallback) {
  const std::string* text = json::text_member(command, key);
  return text ? *text : std::string(fallback);
}

// A frame function polled on the frame's document: passes on true, or for
// a URL read on a URL the pattern matches.
awaitable<Result<void>> poll_frame(DaemonState& state, const std::string& session, const std::string& frame,
                                   std::string body, std::optional<std::string> url_pattern,
                                   std::uint64_t timeout_ms) {
  // The lambda captures by reference, which holds because poll_frame stays suspended with its
  // parameters alive until the polling has ended.
  auto check = [&]() -> awaitable<Result<bool>> {
    auto evaluating = documents::evaluation::evaluate_body(*state.browser, session, state.iframe_sessions, body, frame);
    auto value = co_await std::move(evaluating);
    if (!value) co_return fail(std::move(value.error()));
    // With a pattern the body returns an address, not a verdict, so the match is made here; an
    // answer that is not text counts as not yet.
    if (url_pattern) co_return value->is_string() && network::route_url_matches(*url_pattern, value->get<std::string>());
    // Only the boolean true passes, which is why the frame tests reduce their results to booleans
    // in the page.
    co_return *value == true;
  };
  auto polling = poll(timeout_ms, check);
  co_return co_await std::move(polling);
}

// A selector state inside the selected frame: on an out-of-process frame's
// own session, else through the frame's owner element, resolved once.
awaitable<Result<void>> frame_selector_wait(DaemonState& state, const std::string& session, const std::string& frame,
                                            const std::string& selector, const std::string& selector_state,
                                            std::uint64_t timeout_ms) {
  auto& client = *state.browser->client;
  // In the session of an out-of-process frame the frame's document is the top document, so the
  // ordinary selector wait fits unchanged.
  if (auto oopif = state.iframe_sessions.find(frame); oopif != state.iframe_sessions.end())
    co_return co_await wait_for_selector(client, oopif->second, selector, selector_state, timeout_ms);
  auto resolving = element::frame_owner_object_id(client, session, frame);
  auto owner = co_await std::move(resolving);
  if (!owner) co_return fail(std::move(owner.error()));
  // `contentDocument` is read on every call, so the one owner element still leads to the right
  // document after the frame navigates. While there is no document the answer is false for each
  // state, so "detached" does not pass merely because the frame cannot be read. For the selector
  // #x and "detached" the last statement becomes `return !doc.querySelector("#x");`.
  const std::string declaration =
      fmt::format("function() {{ const doc = this.contentDocument; if (!doc) return false; return {}; }}",
                  selector_test(selector, selector_state, TestScope::Frame));
  auto check = [&]() -> awaitable<Result<bool>> {
    Json params{{"functionDeclaration", declaration}, {"objectId", *owner}, {"returnByValue", true}};
    auto calling = client.send_command("Runtime.callFunctionOn", std::move(params), session);
    auto reply = co_await std::move(calling);
    if (!reply) co_return fail(std::move(reply.error()));
    // A call that threw, for instance on an invalid selector, yields no true value and so counts
    // as not yet; only a failed command ends the wait.
    co_return reply->contains(Json::json_pointer("/result/value")) && reply->at(Json::json_pointer("/result/value")) == true;
  };
  auto polling = poll(timeout_ms, check);
  co_return co_await std::move(polling);
}

// Chooses the frame test by the target's key. `command` is passed along just for the selector's
// "state", which is not part of the target. Whatever is not a selector, text, URL or function is
// taken as a load state, so a new key in wait_target needs its own branch here.
awaitable<Result<void>> wait_in_frame(DaemonState& state, const std::string& session, const std::string& frame,
                                      const WaitTarget& target, const Json& command, std::uint64_t timeout_ms) {
  if (target.key == "selector")
    co_return co_await frame_selector_wait(state, session, frame, target.value, state_text(command, "state", "visible"),
                                           timeout_ms);
  if (target.key == "text") co_return co_await poll_frame(state, session, frame, frame_text_test(target.value), {}, timeout_ms);
  if (target.key == "url") co_return co_await poll_frame(state, session, frame, frame_url_read(), target.value, timeout_ms);
  if (target.key == "function")
    co_return co_await poll_frame(state, session, frame, frame_function_test(target.value), {}, timeout_ms);
  auto body = frame_load_test(target.value);
  // An unsupported load state such as "networkidle" fails at once, before any polling.
  if (!body) co_return fail(std::move(body.error()));
  co_return co_await poll_frame(state, session, frame, std::move(*body), {}, timeout_ms);
}

// The counterpart of wait_in_frame for the page itself, with the same fall-through to a load
// state. The text, selector, URL and function waits are given `timeout_ms`, while the lifecycle
// wait has no such parameter, so a caller that wants the command's time-out to hold for it has to
// put a limit around it.
awaitable<Result<void>> wait_in_document(DaemonState& state, const std::string& session, const WaitTarget& target,
                                         const Json& command, std::uint64_t timeout_ms) {
  auto& client = *state.browser->client;
  if (target.key == "text") co_return co_await wait_for_text(client, session, target.value, timeout_ms);
  if (target.key == "selector")
    co_return co_await wait_for_selector(client, session, target.value, state_text(command, "state", "visible"),
                                         timeout_ms);
  if (target.key == "url") co_return co_await wait_for_url(*state.browser, target.value, timeout_ms);
  if (target.key == "function") co_return co_await wait_for_function(client, session, target.value, timeout_ms);
  auto waiting = state.browser->wait_for_lifecycle_external(session, browser::wait_until_from_str(target.value));
  co_return co_await std::move(waiting);
}

// A load state of a page that waits for a navigation's answer, which runs
// nothing meanwhile: the state of the document to come, within the time-out.
awaitable<Result<void>> wait_for_navigated_load(DaemonState& state, const std::string& session,
                                                const WaitTarget& target, const Json& command,
                                                std::uint64_t timeout_ms) {
  // Needs a pending navigation, which handle_wait has checked. The address is copied before the
  // first suspension, because the pending navigation may be gone or be another one by the time the
  // message is built.
  const std::string address = *pending_navigation(state);
  auto waiting = wait_in_document(state, session, target, command, timeout_ms);
  auto limited = browser::with_time_limit(std::move(waiting), runtime::saturating_ms(timeout_ms));
  // A wait that ended within the limit is passed on as it is, whether it succeeded or failed; what
  // follows handles only the limit running out.
  if (auto waited = co_await std::move(limited)) co_return std::move(*waited);
  // Events are drained first so that the state is current when the reason is chosen. If the
  // navigation has been answered by now, or the draining fails, the plain time-out message is used
  // instead.
  auto draining = state.drain_cdp_events_background();
  if (auto drained = co_await std::move(draining); drained && pending_navigation(state))
    co_return fail(fmt::format("Wait timed out after {}ms: the page is still waiting for {} to answer its navigation, "
                               "and the browser runs nothing in it until then. `open` another address, or wait longer "
                               "for it.",
                               timeout_ms, address));
  co_return fail(fmt::format("Wait timed out after {}ms", timeout_ms));
}

// The answer repeats the target under its own key, so a wait for the selector #a gives
// {"selector": "#a", "waited": "selector"}. Two keys differ: a function's text is left out, and a
// load state is reported under "state" with "waited" set to "load".
Json wait_data(const WaitTarget& target) {
  if (target.key == "function") return Json{{"waited", "function"}};
  if (target.key == "loadState") return Json{{"state", target.value}, {"waited", "load"}};
  return Json{{target.key, target.value}, {"waited", target.key}};
}

}  // namespace

// The order of the keys decides when a command has several: with both "text" and "url" the text is
// waited for and the URL is ignored. No target at all is a valid result, which handle_wait treats
// as a plain pause.
std::optional<WaitTarget> wait_target(const Json& command) {
  static constexpr std::array<const char*, 5> kKeys = {"text", "selector", "url", "function", "loadState"};
  for (const char* key : kKeys)
    if (const std::string* value = json::text_member(command, key)) return WaitTarget{key, *value};
  return std::nullopt;
}

awaitable<Result<Json>> handle_wait(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::uint64_t timeout_ms = state.timeout_ms(command);
  const auto target = wait_target(command);
  // A copy, so the wait keeps its frame even if the selection changes while it is suspended. The
  // frame, target and session are passed on by reference and must live until the wait has
  // finished.
  const auto frame = state.selected_frame;
  // Without a target the time-out is the length of the pause and not a failure: 1500 ms gives
  // {"ms": 1500, "waited": "timeout"}, also when a frame is selected.
  if (!target) {
    co_await browser::sleep_for(runtime::saturating_ms(timeout_ms));
    co_return Json{{"ms", timeout_ms}, {"waited", "timeout"}};
  }
  Result<void> waited;
  if (frame) {
    auto waiting = wait_in_frame(state, *session, *frame, *target, command, timeout_ms);
    waited = co_await std::move(waiting);
  } else if (target->key == "loadState" && pending_navigation(state)) {
    auto waiting = wait_for_navigated_load(state, *session, *target, command, timeout_ms);
    waited = co_await std::move(waiting);
  } else {
    auto waiting = wait_in_document(state, *session, *target, command, timeout_ms);
    waited = co_await std::move(waiting);
  }
  if (!waited) co_return fail(std::move(waited.error()));
  co_return wait_data(*target);
}

awaitable<Result<Json>> handle_waitforurl(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* pattern = json::text_member(command, "url");
  if (!pattern) co_return fail("Missing 'url' parameter");
  auto waiting = wait_for_url(*state.browser, *pattern, state.timeout_ms(command));
  if (auto waited = co_await std::move(waiting); !waited) co_return fail(std::move(waited.error()));
  // The URL is read again after the match, so the answer is the page's actual address and not the
  // pattern. The wait has already succeeded, so a failed read gives an empty address and no error.
  auto reading = state.browser->get_url();
  auto current = co_await std::move(reading);
  co_return Json{{"url", current ? std::move(*current) : std::string()}};
}

awaitable<Result<Json>> handle_waitforloadstate(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string load_state = state_text(command, "state", "load");
  const auto limit = runtime::saturating_ms(state.timeout_ms(command));
  // The limit is put around the wait from outside, because the lifecycle wait is not told the
  // command's time-out. The answer repeats the state that was asked for, "load" when the command
  // names none.
  auto waiting = state.browser->wait_for_lifecycle_external(*session, browser::wait_until_from_str(load_state));
  auto limited = browser::with_time_limit(std::move(waiting), limit);
  // The lifecycle wait's own failure (its limit included) still counts as done.
  if (auto waited = co_await std::move(limited); !waited)
    co_return fail(fmt::format("Timeout waiting for load state: {}", load_state));
  co_return Json{{"state", load_state}};
}

awaitable<Result<Json>> handle_waitforfunction(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* expression = json::text_member(command, "expression");
  if (!expression) co_return fail("Missing 'expression' parameter");
  // Unlike the "function" target of handle_wait, this returns the value that passed, and its
  // time-out names the page's last error. An object arrives as JSON, so {ready: 1} gives
  // {"result": {"ready": 1}}.
  auto waiting = wait_for_function_value(*state.browser->client, *session, *expression, state.timeout_ms(command));
  auto value = co_await std::move(waiting);
  if (!value) co_return fail(std::move(value.error()));
  co_return Json{{"result", std::move(*value)}};
}

}  // namespace corvane::actions

/*
 * Runs scripts in the page, adds scripts and styles to it, and keeps the session's init scripts
 * and bindings. Handlers check for a browser or page session and for their parameters before they
 * send anything, and pass a failed step on as the command's error. An evaluation pairs the
 * script's value with the URL of the document it ran in, while a ScriptStop stands by to end a
 * script that is no longer waited for. Init scripts live both in the browser, under an id for each
 * page session, and in `state.session_setup`, under one engine id, so adding and removing must
 * keep the two in step.
 */
#include "cli/src/native/actions/scripts/scripts.hpp"

#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/scripts/inline_script.js.hpp"
#include "cli/src/native/actions/scripts/inline_style.js.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/actions/scripts/script_stop.hpp"
#include "cli/src/native/actions/scripts/script_url.js.hpp"
#include "cli/src/native/actions/scripts/style_url.js.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// The URL is read after the script, so a script that navigates is reported with the address found
// afterwards. A failed URL read does not fail the command: `origin` is then "".
awaitable<Result<Json>> webdriver_evaluate(DaemonState& state, const Json& command) {
  const std::string* script = json::text_member(command, "script");
  if (!script) co_return fail("Missing 'script' parameter");
  auto evaluating = state.webdriver_backend->evaluate(*script);
  auto value = co_await std::move(evaluating);
  if (!value) co_return fail(std::move(value.error()));
  auto reading = state.webdriver_backend->get_url();
  auto current = co_await std::move(reading);
  co_return Json{{"origin", current ? std::move(*current) : std::string()}, {"result", std::move(*value)}};
}

// The operation's result; `rank` is set to its place among those sharing
// `finished` (1 for the first to finish).
template <class T>
awaitable<T> ranked(awaitable<T> operation, int& finished, int& rank) {
  T result = co_await std::move(operation);
  // Both operations share `finished`, so whichever ends first gets 1 and the other 2.
  rank = ++finished;
  co_return result;
}

// The script's value and the URL of the document it ran in.
awaitable<Result<std::pair<Json, Json>>> evaluate_with_origin(DaemonState& state, std::string script) {
  // In a selected frame the two evaluations run strictly one after the other, so the URL can't be
  // older than the script's value and no ranking is needed. Here a failed URL read fails the whole
  // command.
  if (const auto& frame = state.selected_frame) {
    auto session = state.browser->active_session_id();
    if (!session) co_return fail(std::move(session.error()));
    auto& client = *state.browser->client;
    auto evaluating = documents::evaluation::evaluate(client, *session, state.iframe_sessions, *frame, std::move(script));
    auto value = co_await std::move(evaluating);
    if (!value) co_return fail(std::move(value.error()));
    auto reading = documents::evaluation::evaluate(client, *session, state.iframe_sessions, *frame, "location.href");
    auto origin = co_await std::move(reading);
    if (!origin) co_return fail(std::move(origin.error()));
    co_return std::pair{std::move(*value), std::move(*origin)};
  }
  // The URL read goes out right behind the script, without waiting for its
  // reply: the page runs the two in order, so a URL answered after the
  // script's value was read after the script had finished. A URL answered
  // first was read while the script's promise was still pending, and is read
  // again.
  using namespace boost::asio::experimental::awaitable_operators;
  int finished = 0;
  int value_rank = 0;
  int origin_rank = 0;
  auto evaluating = ranked(state.browser->evaluate(std::move(script)), finished, value_rank);
  auto reading = ranked(state.browser->get_url(), finished, origin_rank);
  // A failure arrives as a Result, not as an exception, so `&&` still waits for both operations
  // and the script's error can be examined together with the URL.
  auto both = co_await (std::move(evaluating) && std::move(reading));
  auto& value = std::get<0>(both);
  auto& origin = std::get<1>(both);
  // The script took its document away (it navigated) before it answered:
  // it ran, and has no value; the URL is the new document's.
  const bool left = !value && cdp::navigated_away(value.error());
  // A null value stands in for the lost reply, so the check below lets the command succeed instead
  // of reporting the navigation as an error.
  if (left) value = Json(nullptr);
  if (!value) co_return fail(std::move(value.error()));
  // If the URL was answered first, the ranks are origin 1 and value 2, and 1 < 2 leads to a second
  // read. If the value came first, they are 2 and 1, and the URL at hand is kept. After a
  // navigation the URL is read again whatever the order, since the first read may have failed or
  // named the old document.
  if (left || origin_rank < value_rank) {
    auto again = state.browser->get_url();
    origin = co_await std::move(again);
  }
  if (!origin) co_return fail(std::move(origin.error()));
  co_return std::pair{std::move(*value), Json(std::move(*origin))};
}

// The session a script of the command runs on: the selected frame's own
// when it runs out of process, else the page's.
std::string script_session(const DaemonState& state, const std::string& page_session) {
  // A selected frame without an entry in `iframe_sessions` falls through to the page's session.
  if (state.selected_frame)
    if (auto oopif = state.iframe_sessions.find(*state.selected_frame); oopif != state.iframe_sessions.end())
      return oopif->second;
  return page_session;
}

// Adds a script or stylesheet to the top document: by URL (waiting for its
// load) when `url` is text, else inline content.
awaitable<Result<Json>> add_to_document(DaemonState& state, const Json& command, std::optional<std::string> content,
                                        std::string_view by_url, std::string_view inline_content) {
  if (!state.browser) co_return fail("Browser not launched");
  std::string script;
  // The value enters the template as a quoted literal, so quotes and line breaks in it can't end
  // the surrounding script text. A `url` that is not text counts as absent, and the content is
  // used.
  if (const std::string* url = json::text_member(command, "url")) script = splice(by_url, "{{VALUE}}", js_literal(*url));
  else if (content) script = splice(inline_content, "{{VALUE}}", js_literal(*content));
  else co_return fail("At least one of 'content' or 'url' is required");
  // Only failure matters here: the value that the script yields is dropped.
  auto evaluating = state.browser->evaluate(std::move(script));
  if (auto added = co_await std::move(evaluating); !added) co_return fail(std::move(added.error()));
  co_return Json{{"added", true}};
}

// Coroutines here take these lists through plain functions: g++ 12 cannot
// keep an initializer list inside a coroutine frame.
std::optional<std::string> script_content(const Json& command) {
  return first_present_text(command, {"content", "source", "script"});
}
std::optional<std::string> style_content(const Json& command) { return first_present_text(command, {"content", "css"}); }
// `script` comes first here, while addscript starts with `content`: a command with content "a" and
// script "b" registers "b" here but adds "a" there.
std::optional<std::string> init_script_source(const Json& command) {
  return first_present_text(command, {"script", "source", "content"});
}

}  // namespace

std::optional<std::string> first_present_text(const Json& command, std::initializer_list<std::string_view> keys) {
  // With the keys `content` and `css`, a command of {content: 5, css: "x"} gives nothing: the
  // number under `content` ends the search before `css` is reached.
  for (auto key : keys)
    if (const Json* value = json::member(command, key))
      return value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
  return std::nullopt;
}

awaitable<Result<Json>> handle_evaluate(DaemonState& state, const Json& command) {
  // This check comes before the one for `state.browser`, because the WebDriver path works through
  // `webdriver_backend` and needs no DevTools browser.
  if (on_webdriver(state)) co_return co_await webdriver_evaluate(state, command);
  if (!state.browser) co_return fail("Browser not launched");
  const std::string* script = json::text_member(command, "script");
  if (!script) co_return fail("Missing 'script' parameter");
  // Read before the script starts, so the answer names the tab that was active when the command
  // began. Failing to get it only makes `targetId` null.
  auto target = state.browser->active_target_id();
  std::optional<ScriptStop> stop;
  // Armed before the script is sent, on the session where the script will run: terminating on the
  // page's session would not reach a frame that has its own. Without a session `stop` stays empty,
  // and the evaluation reports the failure itself.
  if (auto session = state.browser->active_session_id())
    stop.emplace(co_await boost::asio::this_coro::executor, state.browser->client, script_session(state, *session));
  auto evaluating = evaluate_with_origin(state, *script);
  // If the command is dropped while it waits here, `answered` is not reached, and the destructor
  // of `stop` sends the termination.
  auto evaluated = co_await std::move(evaluating);
  // A reply that never came (the protocol's limit) leaves the script running.
  if (stop && (evaluated || !evaluated.error().starts_with("CDP command timed out"))) stop->answered();
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  co_return Json{{"origin", std::move(evaluated->second)},
                 {"result", std::move(evaluated->first)},
                 {"targetId", target ? Json(std::move(*target)) : Json(nullptr)}};
}

awaitable<Result<Json>> handle_evalhandle(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* script = json::text_member(command, "script");
  if (!script) co_return fail("Missing 'script' parameter");
  cdp::EvaluateParams params{*script, false, true};
  auto evaluating =
      state.browser->client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), *session);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  // A script that throws still gets a successful protocol reply, with the exception inside it, so
  // this check is needed besides the one for a failed command.
  if (const auto& details = reply->exceptionDetails) {
    // The exception's own description is preferred. A thrown value may come without one, and then
    // the general text of the details is used.
    const bool described = details->exception && details->exception->description;
    co_return fail(fmt::format("Evaluation error: {}", described ? *details->exception->description : details->text));
  }
  co_return Json{{"handle", reply->result.objectId.value_or("")}};
}

awaitable<Result<Json>> handle_addscript(DaemonState& state, const Json& command) {
  co_return co_await add_to_document(state, command, script_content(command),
                                     page_js::script_url,
                                     page_js::inline_script);
}

awaitable<Result<Json>> handle_addstyle(DaemonState& state, const Json& command) {
  co_return co_await add_to_document(state, command, style_content(command), page_js::style_url,
                                     page_js::inline_style);
}

awaitable<Result<Json>> handle_addinitscript(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto source = init_script_source(command);
  if (!source) co_return fail("Missing 'script' parameter");
  // The browser goes first: if it refuses the script, nothing has been registered in
  // `session_setup` and there is nothing to undo.
  auto adding = state.browser->add_script_to_evaluate(*source);
  auto browser_id = co_await std::move(adding);
  if (!browser_id) co_return fail(std::move(browser_id.error()));
  // The browser's id counts only on the session that gave it, so the two are stored together. The
  // caller gets the engine's id instead, which removeinitscript resolves to the browser id of each
  // session.
  std::string identifier =
      state.session_setup.register_init_script(std::move(*source), std::move(*session), std::move(*browser_id));
  co_return Json{{"added", true}, {"identifier", std::move(identifier)}};
}

awaitable<Result<Json>> handle_removeinitscript(DaemonState& state, const Json& command) {
  const std::string* identifier = json::text_member(command, "identifier");
  if (!identifier) co_return fail("Missing 'identifier' parameter");
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto& client = *state.browser->client;
  // Removes one browser id on one session. Both must come from the same pair, since another
  // session may use the same id for a different script.
  auto remove_on = [&client](std::string browser_id, std::string on) {
    return client.send_command("Page.removeScriptToEvaluateOnNewDocument", Json{{"identifier", std::move(browser_id)}},
                               std::move(on));
  };
  auto& scripts = state.session_setup.init_scripts;
  auto found = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.identifier == *identifier; });
  if (found == scripts.end()) {
    // An id the engine does not know may be the browser's own.
    auto removing = remove_on(*identifier, *session);
    if (auto removed = co_await std::move(removing); !removed) {
      // Only the browser's "not found" answer becomes the hint about identifiers; other failures
      // are passed on unchanged.
      if (!removed.error().ends_with(": Script not found")) co_return fail(std::move(removed.error()));
      co_return fail(fmt::format("No init script '{}': the identifiers are those that addinitscript answers "
                                 "(\"init-script-1\" ...)",
                                 *identifier));
    }
  } else {
    // The stored ids may belong to sessions whose page is gone. Such sessions are skipped, as a
    // command sent there could not succeed and would block the removal on the remaining pages.
    std::set<std::string> live;
    for (const auto& page : state.browser->pages_list()) live.insert(page.session_id);
    // The loop walks a copy because it erases from the original as it goes, which would otherwise
    // invalidate the iteration.
    const auto per_session = found->session_identifiers;
    for (const auto& [on, browser_id] : per_session) {
      if (!live.contains(on)) continue;
      auto removing = remove_on(browser_id, on);
      if (auto removed = co_await std::move(removing); !removed) co_return fail(std::move(removed.error()));
      // Erased as soon as the browser has confirmed it. If sessions A and B hold the script and B
      // fails after A, the entry stays with B alone, and repeating the command doesn't ask A to
      // remove an id it no longer has.
      found->session_identifiers.erase(on);
    }
    // The entry goes only after the live sessions have dropped the script; until then its engine
    // id can still be used to try again.
    scripts.erase(found);
  }
  co_return Json{{"identifier", *identifier}, {"removed", true}};
}

awaitable<Result<Json>> handle_expose(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const std::string* name = json::text_member(command, "name");
  if (!name) co_return fail("Missing 'name' parameter");
  // The binding is added on the active page's session only, and nothing is recorded in `state`. A
  // call from the page to the bound function reaches the client as a separate
  // "Runtime.bindingCalled" event, not as part of this reply.
  auto adding = state.browser->client->send_command("Runtime.addBinding", Json{{"name", *name}}, *session);
  if (auto added = co_await std::move(adding); !added) co_return fail(std::move(added.error()));
  co_return Json{{"exposed", *name}};
}

}  // namespace corvane::actions

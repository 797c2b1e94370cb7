/*
 * Repeats a check against a page until it passes, fails or runs out of time. The loop in poll
 * knows nothing of what is checked: each wait hands it a coroutine lambda that sends one round of
 * protocol commands and answers passed, not yet or failed. A lambda passes its findings back
 * through locals of the wait that made it, such as the value that passed or the index of a
 * selector. The function waits leave their value in the page between commands, so they must read
 * it before they release it.
 */
#include "cli/src/native/actions/waits/wait_primitives.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/src/native/actions/events/polling.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/actions/tasks/network_controls.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/native/actions/waits/actionable.js.hpp"
#include "cli/src/native/actions/waits/page_tests.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Takes `check` by value because a coroutine lambda reaches its captures through the closure
// object, which must therefore stay alive while a check is suspended. What `check` and
// `last_error` refer to belongs to the caller, which has to await the poll to its end.
// `last_error` is read only when the time is up, so it may change from poll to poll.
awaitable<Result<void>> poll(std::uint64_t timeout_ms, PollCheck check, const std::optional<std::string>* last_error) {
  const auto interval = std::chrono::milliseconds(kPollIntervalMs);
  const auto deadline = runtime::deadline_after(timeout_ms);
  auto timed_out = [timeout_ms, last_error] {
    if (last_error && *last_error) return fail(fmt::format("Wait timed out after {}ms: {}", timeout_ms, **last_error));
    return fail(fmt::format("Wait timed out after {}ms", timeout_ms));
  };
  for (;;) {
    // The floor of one interval gives the last poll a real chance: with a time-out of 0 nothing is
    // left at once, yet the single check still gets 100 ms to answer.
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), interval);
    auto checking = check();
    auto limited = browser::with_time_limit(std::move(checking), left);
    auto outcome = co_await std::move(limited);
    // The outcome has three layers: empty when the limit cut the check off, then the check's own
    // failure, then whether it passed.
    if (!outcome) co_return timed_out();
    if (!*outcome) co_return fail(std::move(outcome->error()));
    if (**outcome) co_return Result<void>{};
    // The time is looked at after the check, so a check that passes late still counts. With a
    // time-out of 250 ms and instant answers, checks run at 0, 100, 200 and 300 ms, and the one at
    // 300 ends the wait.
    if (Clock::now() >= deadline) co_return timed_out();
    co_await browser::sleep_for(interval);
  }
}

awaitable<Result<json::Json>> evaluate_reply(cdp::CdpClient& client, std::string session_id, std::string expression,
                                            bool by_value) {
  json::Json params{{"expression", std::move(expression)}, {"returnByValue", by_value}, {"awaitPromise", true}};
  auto evaluating = client.send_command("Runtime.evaluate", std::move(params), std::move(session_id));
  co_return co_await std::move(evaluating);
}

awaitable<Result<std::optional<json::Json>>> evaluate_result(cdp::CdpClient& client, std::string session_id,
                                                             std::string expression) {
  auto evaluating = evaluate_reply(client, std::move(session_id), std::move(expression), true);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  // A script that threw is an answer, not a protocol failure, so callers can go on polling after
  // it.
  if (json::member(*reply, "exceptionDetails")) co_return std::nullopt;
  const json::Json* result = json::member(*reply, "result");
  co_return result ? *result : json::Json::object();
}

awaitable<Result<bool>> evaluates_true(cdp::CdpClient& client, std::string session_id, std::string expression) {
  auto evaluating = evaluate_result(client, std::move(session_id), std::move(expression));
  auto result = co_await std::move(evaluating);
  if (!result) co_return fail(std::move(result.error()));
  const json::Json* value = *result ? json::member(**result, "value") : nullptr;
  // A thrown script, a missing value and a truthy value such as 1 all come out as false here, so
  // tests have to answer with a real boolean.
  co_return value && *value == true;
}

awaitable<Result<void>> wait_for_selector(cdp::CdpClient& client, std::string session_id, std::string selector,
                                          std::string state, std::uint64_t timeout_ms) {
  // The test text is built once, but it queries the document each time it runs, so elements added
  // or replaced during the wait are seen.
  co_return co_await poll_until_true(client, std::move(session_id), selector_test(selector, state, TestScope::Document),
                                     timeout_ms);
}

awaitable<Result<void>> wait_for_text(cdp::CdpClient& client, std::string session_id, std::string text,
                                      std::uint64_t timeout_ms) {
  co_return co_await poll_until_true(client, std::move(session_id), text_test(text), timeout_ms);
}

namespace {

// Polls the function test until it passes: the value that passed, as the
// remote object of the page (an object is held by reference). With
// `report_throw`, a wait whose last poll threw names the page's error.
awaitable<Result<json::Json>> poll_function(cdp::CdpClient& client, const std::string& session_id,
                                            const std::string& expression, std::uint64_t timeout_ms,
                                            bool report_throw) {
  const std::string test = function_test(expression);
  json::Json passed(nullptr);
  std::optional<std::string> thrown;
  auto check = [&]() -> awaitable<Result<bool>> {
    // Asked by reference because a passing value may be something that cannot be sent as JSON,
    // such as a window. A falsy value has become plain `false` in the page, so it leaves no object
    // behind to release.
    auto evaluating = evaluate_reply(client, session_id, test, false);
    auto reply = co_await std::move(evaluating);
    if (!reply) co_return fail(std::move(reply.error()));
    // Cleared only once a reply has arrived, so an error from an earlier poll does not outlive a
    // later clean one. A poll cut off by its limit does not get this far, and the time-out then
    // names the error of the poll before it.
    thrown.reset();
    if (const json::Json* details = json::member(*reply, "exceptionDetails")) {
      // The stack's lines would point into the test's wrapper.
      thrown = fmt::format("Evaluation error: {}", util::first_line(network::exception_text(*details)));
      // A throw means not yet, so an expression that reads an object the page creates later keeps
      // being tried.
      co_return false;
    }
    const json::Json* result = json::member(*reply, "result");
    if (!result || !truthy_result(*result)) co_return false;
    passed = *result;
    co_return true;
  };
  // `thrown` is handed over by address and filled during the polling; without `report_throw` the
  // time-out message stays plain.
  auto polling = poll(timeout_ms, check, report_throw ? &thrown : nullptr);
  if (auto polled = co_await std::move(polling); !polled) co_return fail(std::move(polled.error()));
  co_return passed;
}

// Lets the page drop an object that was held by reference; primitives have no objectId and need
// nothing. The outcome is ignored, so a failed release does not turn a wait that passed into a
// failure.
awaitable<void> release_remote(cdp::CdpClient& client, const std::string& session_id, const json::Json& remote) {
  const std::string* object_id = json::text_member(remote, "objectId");
  if (!object_id) co_return;
  auto releasing = client.send_command_no_wait("Runtime.releaseObject", json::Json{{"objectId", *object_id}}, session_id);
  (void)co_await std::move(releasing);
}

// A remote object's value: a primitive as it came, an object read by value,
// or its description when it cannot be sent so (a window, a cycle).
awaitable<json::Json> read_remote(cdp::CdpClient& client, const std::string& session_id, const json::Json& remote) {
  const std::string* object_id = json::text_member(remote, "objectId");
  if (!object_id) {
    const json::Json* value = json::member(remote, "value");
    // Primitives that arrive only as `unserializableValue`, such as 10n or Infinity, have no
    // `value` and come out as null.
    co_return value ? *value : json::Json(nullptr);
  }
  // Returning `this` has the page serialize the object already held, so the expression is not run
  // a second time and the answer is the very value that passed.
  json::Json params{{"functionDeclaration", "function() { return this; }"}, {"objectId", *object_id},
                    {"returnByValue", true}};
  auto reading = client.send_command("Runtime.callFunctionOn", std::move(params), session_id);
  auto reply = co_await std::move(reading);
  if (reply && !json::member(*reply, "exceptionDetails")) {
    const json::Json* result = json::member(*reply, "result");
    const json::Json* value = result ? json::member(*result, "value") : nullptr;
    co_return value ? *value : json::Json(nullptr);
  }
  const std::string* description = json::text_member(remote, "description");
  co_return description ? json::Json(*description) : json::Json(nullptr);
}

}  // namespace

// The value only proves that the wait passed, so it is released unread, and page errors are left
// out of the time-out message.
awaitable<Result<void>> wait_for_function(cdp::CdpClient& client, std::string session_id, std::string expression,
                                          std::uint64_t timeout_ms) {
  auto polling = poll_function(client, session_id, expression, timeout_ms, false);
  auto passed = co_await std::move(polling);
  if (!passed) co_return fail(std::move(passed.error()));
  co_await release_remote(client, session_id, *passed);
  co_return Result<void>{};
}

awaitable<Result<json::Json>> wait_for_function_value(cdp::CdpClient& client, std::string session_id,
                                                      std::string expression, std::uint64_t timeout_ms) {
  auto polling = poll_function(client, session_id, expression, timeout_ms, true);
  auto passed = co_await std::move(polling);
  if (!passed) co_return fail(std::move(passed.error()));
  // Reading comes before releasing, since the object id is of no use once the page has let the
  // object go.
  json::Json value = co_await read_remote(client, session_id, *passed);
  co_await release_remote(client, session_id, *passed);
  co_return value;
}

awaitable<Result<void>> wait_for_url(browser::BrowserManager& manager, std::string pattern, std::uint64_t timeout_ms) {
  auto check = [&]() -> awaitable<Result<bool>> {
    auto reading = manager.get_url();
    auto current = co_await std::move(reading);
    if (!current) co_return fail(std::move(current.error()));
    // The glob is matched here and not in the page, against a URL read anew for each poll.
    co_return network::route_url_matches(pattern, *current);
  };
  auto polling = poll(timeout_ms, check);
  co_return co_await std::move(polling);
}

awaitable<Result<std::string>> wait_for_any_selector(cdp::CdpClient& client, std::string session_id,
                                                     std::vector<std::string> selectors, std::uint64_t timeout_ms) {
  // Kept in the order of `selectors`, so an index into one is valid for the other.
  std::vector<std::string> tests;
  for (const auto& selector : selectors) tests.push_back(splice(page_js::actionable, "{{SELECTOR}}", js_literal(selector)));
  std::optional<std::size_t> found;
  // One poll walks the whole list, so all its evaluations share a single limit. The walk stops at
  // the first match, which gives earlier selectors precedence when several are actionable. An
  // empty list never passes and ends in the time-out.
  auto pass = [&]() -> awaitable<Result<bool>> {
    for (std::size_t i = 0; i < tests.size(); ++i) {
      auto evaluating = evaluates_true(client, session_id, tests[i]);
      auto actionable = co_await std::move(evaluating);
      if (!actionable) co_return fail(std::move(actionable.error()));
      if (*actionable) {
        found = i;
        co_return true;
      }
    }
    co_return false;
  };
  auto polling = poll(timeout_ms, pass);
  if (auto polled = co_await std::move(polling); !polled) co_return fail(std::move(polled.error()));
  // `found` is set whenever the poll succeeds, because the pass stores the index just before it
  // answers true.
  co_return selectors[*found];
}

}  // namespace corvane::actions

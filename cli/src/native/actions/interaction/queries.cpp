/*
 * Answers read-only questions about one element, or about how many elements a selector matches,
 * and packs each result into a small JSON object. A handler first lets element_command turn the
 * command into a page and selector, and a failure there ends it. Plain property reads are
 * described by a Query and flow through query_element, run_query and answer, while getattribute
 * joins at run_query because it reads one more key first. The other handlers call an element
 * helper directly and wrap its result where needed. Element lookups share the session's ref_map
 * and iframe_sessions.
 */
#include "cli/src/native/actions/interaction/queries.hpp"

#include <cstdint>
#include <limits>

#include "cli/src/native/actions/emulation/emulation.hpp"
#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/page/document_address.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/element/queries.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::member;

namespace {

// Tests the element's own box and computed style. An ancestor with display none is still caught,
// because it leaves the element with an empty box, and visibility is inherited. Computed opacity
// is a string, hence parseFloat: "0" fails the test, "0.01" passes.
constexpr std::string_view kVisible =
    "function() { const r = this.getBoundingClientRect(); const s = window.getComputedStyle(this);"
    " return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'"
    " && parseFloat(s.opacity) > 0; }";

// The JSON type a reply must have to be used; `any` lets null through as well.
enum class Kind { text, boolean, any };

// One query: the page function, the answer's key, what it must return, the
// value otherwise, and whether the page's URL goes with it.
struct Query {
  // Source of a JavaScript function that is called with the element as `this`.
  std::string function;
  const char* key;
  Kind kind;
  // Given as the answer when the reply carries no value or one of the wrong type; it does not turn
  // the query into a failure.
  Json fallback;
  // Costs a further read of the page after the element has answered.
  bool origin;
};

bool fits(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::text: return value.is_string();
    case Kind::boolean: return value.is_boolean();
    case Kind::any: return true;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return false;
}

// Wraps the value under `key` and adds the origin if asked. The address is read after the value,
// and failing to read it leaves the query successful.
awaitable<Result<Json>> answer(DaemonState& state, const char* key, Json value, bool origin) {
  Json data{{key, std::move(value)}};
  if (origin) {
    // The top page's address, even in a selected frame; "" when unreadable.
    auto reading = document_address(state, std::nullopt);
    data["origin"] = (co_await std::move(reading)).value_or("");
  }
  co_return data;
}

// Resolves the selector to a remote object, calls the function on it and checks the type of what
// comes back. `state` and `target` are references held across suspensions, so the caller must keep
// both alive until this finishes; the Query is taken by value and its parts are moved out.
awaitable<Result<Json>> run_query(DaemonState& state, const ElementCommand& target, Query query) {
  auto resolving = element::resolve_element_object_id(target.page.client, state.ref_map, target.page.session_id,
                                                      state.iframe_sessions, target.selector);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto calling = element::call_function_on(target.page.client, std::move(*object), std::move(query.function));
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  auto& value = reply->result.value;
  // A reply of the wrong type is replaced, not reported: a non-boolean answer to isenabled becomes
  // true, to isvisible false. For getattribute both branches give null when the attribute is
  // absent.
  Json result = value && fits(*value, query.kind) ? std::move(*value) : std::move(query.fallback);
  auto answering = answer(state, query.key, std::move(result), query.origin);
  co_return co_await std::move(answering);
}

// Keeps the resolved target in its own coroutine frame while run_query borrows it, which is why
// the result is awaited here and not handed back unstarted.
awaitable<Result<Json>> query_element(DaemonState& state, const Json& command, Query query) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto running = run_query(state, *target, std::move(query));
  co_return co_await std::move(running);
}

}  // namespace

awaitable<Result<Json>> handle_gettext(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto reading = element::get_element_text(target->page.client, state.ref_map, target->page.session_id,
                                           state.iframe_sessions, target->selector);
  auto text = co_await std::move(reading);
  if (!text) co_return fail(std::move(text.error()));
  auto answering = answer(state, "text", std::move(*text), true);
  co_return co_await std::move(answering);
}

awaitable<Result<Json>> handle_innertext(DaemonState& state, const Json& command) {
  // Elements outside HTML, such as SVG ones, have no innerText, so `|| ''` turns undefined into an
  // empty string.
  Query query{"function() { return this.innerText || ''; }", "text", Kind::text, "", false};
  auto running = query_element(state, command, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_innerhtml(DaemonState& state, const Json& command) {
  Query query{"function() { return this.innerHTML || ''; }", "html", Kind::text, "", false};
  auto running = query_element(state, command, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_inputvalue(DaemonState& state, const Json& command) {
  // The typeof test matters because some elements have a numeric `value`, such as li and progress;
  // those answer "" like elements with none.
  Query query{"function() { return typeof this.value === 'string' ? this.value : ''; }", "value", Kind::text, "",
              false};
  auto running = query_element(state, command, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_getattribute(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Read after the target, so a command lacking both reports the target's failure.
  auto attribute = required_text(command, "attribute");
  if (!attribute) co_return fail(std::move(attribute.error()));
  // The attribute name becomes part of the function's source, so it goes through js_literal to
  // arrive as a string literal. Kind::any keeps the null that getAttribute returns for an absent
  // attribute, distinct from "" for an empty one.
  Query query{"function() { return this.getAttribute(" + js_literal(*attribute) + "); }", "value", Kind::any,
              Json(), true};
  auto running = run_query(state, *target, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_isvisible(DaemonState& state, const Json& command) {
  Query query{std::string(kVisible), "visible", Kind::boolean, false, true};
  auto running = query_element(state, command, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_isenabled(DaemonState& state, const Json& command) {
  // An element without a `disabled` property, such as a div, gives !undefined and so counts as
  // enabled, in line with the fallback.
  Query query{"function() { return !this.disabled; }", "enabled", Kind::boolean, true, true};
  auto running = query_element(state, command, std::move(query));
  co_return co_await std::move(running);
}

awaitable<Result<Json>> handle_ischecked(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto reading = element::is_element_checked(target->page.client, state.ref_map, target->page.session_id,
                                             state.iframe_sessions, target->selector);
  auto checked = co_await std::move(reading);
  if (!checked) co_return fail(std::move(checked.error()));
  auto answering = answer(state, "checked", *checked, true);
  co_return co_await std::move(answering);
}

awaitable<Result<Json>> handle_count(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Counts by evaluating a script in the page's session without resolving an element, so no match
  // gives a count of 0 and not a lookup failure.
  cdp::EvaluateParams params{element::build_count_elements_js(target->selector), true, false};
  auto op = target->page.client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                                         target->page.session_id);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  // A script that throws still gets a successful protocol reply, so the exception has to be
  // checked separately from the transport error above.
  if (reply->exceptionDetails) co_return fail(element::thrown_error(*reply->exceptionDetails));
  // Stays 0 when the reply has no value or one that is not stored as an integer.
  std::int64_t count = 0;
  if (const auto& value = reply->result.value; value && value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so a usual count such as 3 comes this
      // way. One above the int64 maximum becomes 0 and does not wrap to a negative number.
      count = n <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(n) : 0;
    } else {
      count = value->get<std::int64_t>();
    }
  }
  co_return Json{{"count", count}, {"selector", std::move(target->selector)}};
}

awaitable<Result<Json>> handle_boundingbox(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  auto reading = element::get_element_bounding_box(target->page.client, state.ref_map, target->page.session_id,
                                                   state.iframe_sessions, target->selector);
  // The helper's result, value or failure, is the whole answer, with no key wrapped around it.
  co_return co_await std::move(reading);
}

awaitable<Result<Json>> handle_styles(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Left empty unless `properties` is an array, and empty asks for every property. A bare string
  // such as "color" is not an array and so does not narrow the result.
  std::optional<std::vector<std::string>> properties;
  if (const Json* listed = member(command, "properties"); listed && listed->is_array())
    properties = collect_string_items(*listed);
  auto reading = element::get_element_styles(target->page.client, state.ref_map, target->page.session_id,
                                             state.iframe_sessions, target->selector, std::move(properties));
  auto styles = co_await std::move(reading);
  if (!styles) co_return fail(std::move(styles.error()));
  co_return Json{{"styles", std::move(*styles)}};
}

}  // namespace corvane::actions

/*
 * Finds an element with a page script, marks it with a random attribute value and runs the
 * command's subaction on that mark as on any CSS selector. The shared coroutine picks the session
 * and script context, runs the locator script, names the element, acts on it, puts the name in
 * place of the mark and removes the mark whether or not the action worked. The "getby..." handlers
 * and nth supply the query and the not-found message. The find command marks nothing and returns
 * the list its script makes.
 */
#include "cli/src/native/actions/interaction/locators.hpp"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/actions/interaction/active_page.hpp"
#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/interaction/find.hpp"
#include "cli/src/native/actions/scripts/page_script.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"
#include "cli/src/native/actions/interaction/find_elements.js.hpp"
#include "cli/src/native/actions/interaction/locate.js.hpp"
#include "cli/src/native/actions/interaction/text_search.js.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

// 128 random bits in hex: no page can guess another command's mark.
std::string marker_token() {
  // Four draws of 32 bits, each padded to eight digits (255 becomes "000000ff"), give a token of
  // 32 characters. Being plain hex, it needs no escaping inside the quoted attribute selector.
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
  return token;
}

// The document a locator works in: the session that holds it and, inside the
// selected frame, that frame's script context (none: the session's main
// document).
struct MarkDocument {
  // Shared ownership keeps the client alive across the awaits of the command, even if the session
  // state lets go of it meanwhile.
  std::shared_ptr<cdp::CdpClient> client;
  std::string session_id;
  // These are the starting parameters of each evaluation. Left empty, they let the script run in
  // the session's default context.
  Json context = Json::object();
};

awaitable<Result<MarkDocument>> mark_document(const DaemonState& state, ActivePage page) {
  if (!state.selected_frame) co_return MarkDocument{std::move(page.client), std::move(page.session_id)};
  // Copied, so that a change of the selected frame during the await below cannot mix two frames in
  // one command.
  const std::string frame = *state.selected_frame;
  // An iframe can live in a session of its own, so the page's session is not assumed to be the
  // right one.
  auto finding = documents::evaluation::session_for_frame(*page.client, page.session_id, state.iframe_sessions, frame);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session.error()));
  auto context = page.client->documents()->context(*session, frame);
  if (!context) co_return fail(fmt::format("Frame execution context detached: {}", frame));
  MarkDocument document{std::move(page.client), std::move(*session)};
  // The protocol takes one of the two ids, not both. The unique one is preferred because a plain
  // context number can come to mean another context after a navigation.
  if (context->unique_id) document.context["uniqueContextId"] = *context->unique_id;
  else document.context["contextId"] = context->id;
  co_return document;
}

// Must match what the locator script writes: the marker as attribute name and the token as its
// value, both handed over in the query.
std::string marked_selector(const std::string& token) { return fmt::format("[{}='{}']", kLocatedMarker, token); }

// The locator script answered true: it marked an element.
bool marked_one(const Json& reply) {
  // A reply without this value, or with any other, counts as nothing found; the `contains` check
  // keeps `at` from throwing.
  const Json::json_pointer value_at("/result/value");
  return reply.contains(value_at) && reply.at(value_at) == Json(true);
}

// By default the result comes back as a plain value, not as a handle, and promises are not waited
// for. `marked_name` changes the first of these for its own call.
Json evaluate_params(const MarkDocument& document, std::string expression) {
  Json params = document.context;
  params["expression"] = std::move(expression);
  params["returnByValue"] = true;
  params["awaitPromise"] = false;
  return params;
}

// Removes this command's mark. When the page may not answer (a JavaScript
// dialog holds it, or the last exchange failed) the removal is only sent: the
// page runs it once it can.
awaitable<void> clear_mark(const MarkDocument& document, const std::string& token, bool page_answers) {
  // Covers every element that carries the mark, including copies the page may have made of it.
  // When nothing was marked the loop does nothing, so the call is also right after a search
  // without a result.
  std::string expression = fmt::format(
      "for (const el of document.querySelectorAll({})) el.removeAttribute({});",
      js_literal(marked_selector(token)), js_literal(kLocatedMarker));
  Json params = evaluate_params(document, std::move(expression));
  if (page_answers) {
    // Waiting for the reply means the mark is gone before the command answers. An error is
    // dropped, because the command's outcome is already settled.
    auto clearing = document.client->send_command("Runtime.evaluate", std::move(params), document.session_id);
    (void)co_await std::move(clearing);
  } else {
    auto sending = document.client->send_command_no_wait("Runtime.evaluate", std::move(params), document.session_id);
    (void)co_await std::move(sending);
  }
}

// How the answer names the marked element: by its reference, else by its
// role and name; nothing when the page does not tell.
awaitable<std::optional<std::string>> marked_name(const DaemonState& state, const MarkDocument& document,
                                                  const std::string& token) {
  Json params = evaluate_params(document, fmt::format("document.querySelector({})", js_literal(marked_selector(token))));
  // An element cannot travel as a plain value; the describe call below needs a handle to it.
  params["returnByValue"] = false;
  auto finding = document.client->send_command("Runtime.evaluate", std::move(params), document.session_id);
  auto found = co_await std::move(finding);
  const Json::json_pointer object_at("/result/objectId");
  if (!found || !found->contains(object_at) || !found->at(object_at).is_string()) co_return std::nullopt;
  const Json object{{"objectId", found->at(object_at)}};
  auto describing = document.client->send_command("DOM.describeNode", object, document.session_id);
  auto described = co_await std::move(describing);
  // Released before the reply is examined, so that the early returns below do not leave the handle
  // behind in the page.
  auto releasing = document.client->send_command_no_wait("Runtime.releaseObject", object, document.session_id);
  (void)co_await std::move(releasing);
  const Json::json_pointer backend_at("/node/backendNodeId");
  if (!described || !described->contains(backend_at) || !described->at(backend_at).is_number_integer())
    co_return std::nullopt;
  const auto backend = described->at(backend_at).get<std::int64_t>();
  // The frame is part of the lookup, along with the node id. A reference "e5" is answered as
  // "@e5".
  if (auto ref = ref_of(state.ref_map, backend, state.selected_frame)) co_return "@" + *ref;
  // Without relatives the tree holds the asked node itself, which is why the first entry is taken
  // below.
  auto asking = document.client->send_command("Accessibility.getPartialAXTree",
                                              Json{{"backendNodeId", backend}, {"fetchRelatives", false}},
                                              document.session_id);
  auto tree = co_await std::move(asking);
  const Json* nodes = tree ? json::member(*tree, "nodes") : nullptr;
  const Json* node = nodes && nodes->is_array() && !nodes->empty() ? &nodes->front() : nullptr;
  const Json* role = node ? json::member(*node, "role") : nullptr;
  const Json* name = node ? json::member(*node, "name") : nullptr;
  const std::string* role_text = role ? json::text_member(*role, "value") : nullptr;
  const std::string* name_text = name ? json::text_member(*name, "value") : nullptr;
  // The role is required and the name is not: a button without a name is still answered by its
  // role, while a missing role leaves the element unnamed.
  if (!role_text) co_return std::nullopt;
  co_return role_and_name(*role_text, name_text ? *name_text : std::string());
}

// The locator script with the text search in it.
std::string_view locate_script() {
  // Spliced once, on first use, and kept for the rest of the run, so the returned view stays valid
  // across the awaits of the callers.
  static const std::string script = util::splice(page_js::locate, "/*TEXT_SEARCH*/", page_js::text_search);
  return script;
}

bool exact_flag(const Json& command) {
  const Json* exact = json::member(command, "exact");
  return exact && *exact == Json(true);
}

}  // namespace

// `script` must be a function expression taking the document and the query and returning true once
// it has marked an element. It is a view read after the first await, so its text must outlive the
// command.
awaitable<Result<Json>> act_on_marked_element(DaemonState& state, const Json& command, std::string_view script,
                                              Json query, std::string not_found) {
  auto page = active_page(state);
  if (!page) co_return fail(std::move(page.error()));
  auto locating = mark_document(state, std::move(*page));
  auto document = co_await std::move(locating);
  if (!document) co_return fail(std::move(document.error()));

  const std::string token = marker_token();
  // Added here, so callers build their query without knowing about the mark.
  query["marker"] = kLocatedMarker;
  query["token"] = token;
  Json params = evaluate_params(*document, fmt::format("({})(document, {})", script, json::dump(query)));
  auto marking = document->client->send_command("Runtime.evaluate", std::move(params), document->session_id);
  auto marked = co_await std::move(marking);
  // A dialog that the subaction opens (a click, a check) holds the page.
  cdp::SessionEvents dialogs = interaction::dialog_tap(*document->client);
  // "Not found" is the outcome to begin with. A failed exchange replaces it with its error, and a
  // marked element with the subaction's result.
  Result<Json> outcome = fail(std::move(not_found));
  if (!marked) {
    outcome = fail(std::move(marked.error()));
  } else if (marked_one(*marked)) {
    // Named before the subaction, which may take the element away.
    auto naming = marked_name(state, *document, token);
    const std::optional<std::string> name = co_await std::move(naming);
    auto acting = execute_subaction(state, command, marked_selector(token));
    outcome = co_await std::move(acting);
    // On success the answer would show the mark, which means nothing to the caller, so the name
    // takes its place. An error, or the answer for an element without a name, is passed on
    // unchanged.
    if (outcome && name) outcome = named_answer(std::move(*outcome), marked_selector(token), *name);
  }
  // A dialog reported since the tap was opened may still hold the page. Waiting for the removal's
  // reply would then block the command until the dialog is closed, and the answer could not tell
  // the caller about it.
  auto clearing = clear_mark(*document, token, marked && !dialogs.try_receive());
  co_await std::move(clearing);
  co_return outcome;
}

awaitable<Result<Json>> handle_semantic_locator(DaemonState& state, const Json& command, std::string_view kind,
                                                std::string_view key) {
  // Asked first so that a missing page is reported ahead of a missing parameter. The page itself
  // is not kept; the shared coroutine resolves it again.
  if (auto page = active_page(state); !page) co_return fail(std::move(page.error()));
  auto value = required_text(command, key);
  if (!value) co_return fail(std::move(value.error()));
  // Built before the value is moved into the query. For the text "Save" it reads: No element found
  // by text 'Save'.
  std::string not_found = fmt::format("No element found by {} '{}'", kind, *value);
  Json query{{"kind", kind}, {"value", std::move(*value)}, {"exact", exact_flag(command)}};
  auto acting = act_on_marked_element(state, command, locate_script(), std::move(query), std::move(not_found));
  co_return co_await std::move(acting);
}

// The six forward to the shared coroutine: kind and key are literals, and the
// caller keeps state and command alive until it is done.
awaitable<Result<Json>> handle_getbytext(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "text", "text");
}

awaitable<Result<Json>> handle_getbylabel(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "label", "label");
}

awaitable<Result<Json>> handle_getbyplaceholder(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "placeholder", "placeholder");
}

// Here and in the next two handlers the kind and the command key differ: the value is read from
// `text` or `testId`, while the not-found message speaks of "alttext", "title" or "testid".
awaitable<Result<Json>> handle_getbyalttext(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "alttext", "text");
}

awaitable<Result<Json>> handle_getbytitle(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "title", "text");
}

awaitable<Result<Json>> handle_getbytestid(DaemonState& state, const Json& command) {
  return handle_semantic_locator(state, command, "testid", "testId");
}

awaitable<Result<Json>> handle_nth(DaemonState& state, const Json& command) {
  auto target = element_command(state, command);
  if (!target) co_return fail(std::move(target.error()));
  // Read as a signed number, so a negative index is passed to the script as it stands. There is no
  // default: a command without an index fails.
  const std::optional<std::int64_t> index = signed_key(command, "index");
  if (!index) co_return fail("Missing 'index' parameter");
  // Formatted before the selector is moved into the query below.
  std::string not_found = fmt::format("No element at index {} for selector '{}'", *index, target->selector);
  Json query{{"kind", "nth"}, {"selector", std::move(target->selector)}, {"index", *index}};
  auto acting = act_on_marked_element(state, command, locate_script(), std::move(query), std::move(not_found));
  co_return co_await std::move(acting);
}

awaitable<Result<Json>> handle_find(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto selector = required_text(command, "selector");
  if (!selector) co_return fail(std::move(selector.error()));
  // The selector goes in as a script literal, and the script is called with the document in which
  // the browser evaluates it.
  std::string expression = fmt::format("({})(document, {})", page_js::find_elements, js_literal(*selector));
  auto listing = state.browser->evaluate(std::move(expression));
  auto elements = co_await std::move(listing);
  if (!elements) co_return fail(std::move(elements.error()));
  // Whatever the script returned becomes `elements`; an empty list is a normal answer here, not an
  // error as in the locator commands.
  co_return Json{{"elements", std::move(*elements)}, {"selector", std::move(*selector)}};
}

}  // namespace corvane::actions

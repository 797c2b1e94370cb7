#include "cli/src/native/element/locate.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/blocker.js.hpp"
#include "cli/src/native/element/checked.js.hpp"
#include "cli/src/native/element/click_point.js.hpp"
#include "cli/src/native/element/interception.js.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/element/resolve.hpp"
#include "cli/src/native/element/selector_point.js.hpp"
#include "cli/src/native/snapshot/roles.hpp"
#include "cli/src/native/snapshot/skipped_content.hpp"
#include "cli/src/native/snapshot/tree.hpp"
#include "cli/src/util/js_literal.hpp"

namespace corvane::element {
namespace {

using boost::asio::awaitable;
using json::Json;

constexpr std::string_view kXpathPrefix = "xpath=";


std::string replace_all(std::string text, std::string_view mark, std::string_view with) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
  return text;
}

// A page script with the point picker (and its cover test) spliced in.
std::string with_picker(std::string_view page_js) {
  static const std::string picker = replace_all(std::string(page_js::click_point), "/*BLOCKER*/", page_js::blocker);
  return replace_all(std::string(page_js), "/*PICK*/", picker);
}

}  // namespace

std::string build_find_element_js(std::string_view selector) {
  if (selector.starts_with(kXpathPrefix))
    return fmt::format("document.evaluate({}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue",
                       util::js_literal(selector.substr(kXpathPrefix.size())));
  return fmt::format("document.querySelector({})", util::js_literal(selector));
}

std::string build_count_elements_js(std::string_view selector) {
  if (selector.starts_with(kXpathPrefix))
    return fmt::format("document.evaluate({}, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength",
                       util::js_literal(selector.substr(kXpathPrefix.size())));
  return fmt::format("document.querySelectorAll({}).length", util::js_literal(selector));
}

std::string build_selector_js(std::string_view selector) {
  static const std::string script = with_picker(page_js::selector_point);
  return replace_all(script, "/*FIND*/", build_find_element_js(selector));
}

const std::string& interception_function_js() {
  static const std::string script = with_picker(page_js::interception);
  return script;
}

std::string_view checked_function_js() { return page_js::checked; }

std::string intercepted_error(std::string_view label, std::string_view blocker) {
  return fmt::format(
      "Element '{}' is covered by <{}> at its click point, so the input would land on that element instead. Dismiss "
      "or interact with the covering element first (it is often a dialog, banner, or sticky header).",
      label, blocker);
}

std::pair<double, double> quad_centre(const std::vector<double>& q) {
  if (q.size() < 8) return {0, 0};
  return {(q[0] + q[2] + q[4] + q[6]) * 0.25, (q[1] + q[3] + q[5] + q[7]) * 0.25};
}

std::pair<Json, std::string> resolve_ax_session(const std::optional<std::string>& frame_id,
                                                const std::string& page_session_id,
                                                const IframeSessions& iframe_sessions) {
  if (!frame_id) return {Json::object(), page_session_id};
  if (auto at = iframe_sessions.find(*frame_id); at != iframe_sessions.end()) return {Json::object(), at->second};
  return {Json{{"frameId", *frame_id}}, page_session_id};
}

awaitable<Result<cdp::GetFullAXTreeResult>> read_full_ax_tree(std::shared_ptr<cdp::CdpClient> client, Json params,
                                                              std::string session) {
  const bool main_document = params.empty();
  auto reading = client->send_command_typed<cdp::GetFullAXTreeResult>("Accessibility.getFullAXTree",
                                                                       std::move(params), session);
  if (!main_document) co_return co_await std::move(reading);
  // The session runs the two in order: the content is shown before the read.
  using namespace boost::asio::experimental::awaitable_operators;
  auto showing = snapshot::show_skipped_content(client, session);
  auto [restore, tree] = co_await (std::move(showing) && std::move(reading));
  if (restore) {
    auto hiding = snapshot::hide_skipped_content(std::move(client), std::move(session), std::move(*restore));
    co_await std::move(hiding);
  }
  co_return std::move(tree);
}

std::string resolve_frame_session(const std::optional<std::string>& frame_id, const std::string& default_session,
                                  const IframeSessions& iframe_sessions) {
  if (frame_id)
    if (auto at = iframe_sessions.find(*frame_id); at != iframe_sessions.end()) return at->second;
  return default_session;
}

awaitable<Result<std::pair<double, double>>> resolve_by_selector(std::shared_ptr<cdp::CdpClient> client,
                                                                 std::string session_id, std::string selector) {
  cdp::EvaluateParams params{build_selector_js(selector), true, std::nullopt};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session_id);
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->exceptionDetails) co_return fail(thrown_error(*answer->exceptionDetails));
  Json v = answer->result.value.value_or(Json());
  if (const std::string* blocker = json::text_member(v, "blocker")) co_return fail(intercepted_error(selector, *blocker));
  const Json* x = json::member(v, "x");
  const Json* y = json::member(v, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) co_return fail(fmt::format("Element not found: {}", selector));
  co_return std::pair{x->get<double>(), y->get<double>()};
}

awaitable<void> scroll_node_into_view(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      std::int64_t backend_node_id) {
  Json params{{"backendNodeId", backend_node_id}};
  auto op = client->send_command("DOM.scrollIntoViewIfNeeded", std::move(params), std::move(session_id));
  co_await std::move(op);
}

awaitable<Result<std::pair<double, double>>> pick_node_point(std::shared_ptr<cdp::CdpClient> client,
                                                             std::string session_id, std::string label,
                                                             std::int64_t backend_node_id,
                                                             std::vector<std::vector<double>> quads) {
  Json points = Json::array();
  for (const auto& quad : quads) {
    auto [x, y] = quad_centre(quad);
    points.push_back(Json::array({x, y}));
  }
  if (points.empty()) co_return std::pair{0.0, 0.0};
  const auto first = std::pair{points[0][0].get<double>(), points[0][1].get<double>()};
  cdp::DomResolveNodeParams resolve{backend_node_id, std::nullopt, std::string(kObjectGroup)};
  auto resolve_op = client->send_command_typed<cdp::DomResolveNodeResult>("DOM.resolveNode", std::move(resolve),
                                                                          session_id);
  auto resolved = co_await std::move(resolve_op);
  if (!resolved || !resolved->object.objectId) co_return first;
  cdp::CallFunctionOnParams call{interception_function_js(), resolved->object.objectId,
                                 std::vector<cdp::CallArgument>{{std::move(points), std::nullopt}}, true,
                                 std::nullopt};
  auto call_op = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(call),
                                                                 session_id);
  auto answer = co_await std::move(call_op);
  if (!answer || !answer->result.value) co_return first;
  const Json& picked = *answer->result.value;
  if (const std::string* blocker = json::text_member(picked, "blocker")) co_return fail(intercepted_error(label, *blocker));
  const Json* x = json::member(picked, "x");
  const Json* y = json::member(picked, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) co_return first;
  co_return std::pair{x->get<double>(), y->get<double>()};
}

awaitable<Result<std::vector<std::vector<double>>>> node_content_quads(std::shared_ptr<cdp::CdpClient> client,
                                                                     std::string session_id,
                                                                     std::int64_t backend_node_id) {
  auto scrolling = scroll_node_into_view(client, session_id, backend_node_id);
  co_await std::move(scrolling);
  Json params{{"backendNodeId", backend_node_id}};
  auto op = client->send_command("DOM.getContentQuads", std::move(params), std::move(session_id));
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  std::vector<std::vector<double>> quads;
  if (const Json* list = json::member(*answer, "quads"); list && list->is_array())
    for (const Json& quad : *list) {
      std::vector<double> corners;
      if (quad.is_array())
        for (const Json& value : quad)
          if (value.is_number()) corners.push_back(value.get<double>());
      if (corners.size() >= 8) quads.push_back(std::move(corners));
    }
  if (quads.empty()) co_return fail("Could not compute content quads.");
  co_return quads;
}

awaitable<Result<std::int64_t>> find_node_id_by_role_name(std::shared_ptr<cdp::CdpClient> client,
                                                          std::string session_id, std::string role, std::string name,
                                                          std::optional<std::size_t> nth,
                                                          std::optional<std::string> frame_id,
                                                          const IframeSessions& iframe_sessions) {
  auto not_found = fmt::format("Could not locate element with role={} name={}", role, name);
  if (!snapshot::is_role_referenced(role, name)) co_return fail(std::move(not_found));
  auto [params, ax_session] = resolve_ax_session(frame_id, session_id, iframe_sessions);
  auto reading = read_full_ax_tree(client, std::move(params), std::move(ax_session));
  auto tree = co_await std::move(reading);
  if (!tree) co_return fail(std::move(tree.error()));
  std::size_t wanted = nth.value_or(0), seen = 0;
  for (const auto& node : tree->nodes) {
    if (node.ignored.value_or(false)) continue;
    if (snapshot::extract_ax_string(node.role) != role || snapshot::extract_ax_string(node.name) != name) continue;
    if (seen++ != wanted) continue;
    if (!node.backendDOMNodeId)
      co_return fail(fmt::format("AX node has no backendDOMNodeId for role={} name={}", role, name));
    co_return *node.backendDOMNodeId;
  }
  co_return fail(std::move(not_found));
}

}  // namespace corvane::element

#include "cli/src/native/snapshot/cursor_interactive.hpp"

#include <charconv>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/snapshot/cursor_cleanup.js.hpp"
#include "cli/src/util/js_literal.hpp"
#include "cli/src/native/snapshot/cursor_scan.js.hpp"
#include "cli/src/native/snapshot/may_author_set.js.hpp"
#include "cli/src/runtime/all_at_once.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::snapshot {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using json::Json;

// 128 random bits as hex: unguessable by the page before the scan runs.
std::string scan_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
  return token;
}

// `function_js` called with the marker name and the token.
std::string call_expression(std::string_view function_js, std::string_view token) {
  return fmt::format("({})({},{})", function_js, util::js_literal(kCursorMarker), util::js_literal(token));
}

void warn_marks_left(std::string_view why) {
  fmt::print(stderr, "[corvane] Warning: failed to clean up {} attributes: {}\n", kCursorMarker, why);
}

bool flag(const Json& record, std::string_view key) {
  const Json* v = json::member(record, key);
  return v && v->is_boolean() && v->get<bool>();
}

using util::trim;

std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
  const Json* v = json::member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<std::int64_t>();
}

awaitable<Result<Json>> describe_node(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      std::int64_t node_id) {
  Json params{{"nodeId", node_id}};
  auto op = client->send_command("DOM.describeNode", std::move(params), std::move(session_id));
  co_return co_await std::move(op);
}

// The answer in a slot of a batch; an empty slot (its coroutine threw)
// reads as a failure.
Result<Json> taken(std::optional<Result<Json>>& slot) {
  if (!slot) return fail("failed");
  return std::move(*slot);
}

// The mark index of one DOM.describeNode answer, with the node's backend id.
std::optional<std::pair<std::size_t, std::int64_t>> marked_node(const Json& answer, std::string_view token) {
  const Json* node = json::member(answer, "node");
  if (!node) return std::nullopt;
  auto backend = integer_member(*node, "backendNodeId");
  const Json* attributes = json::member(*node, "attributes");
  if (!backend || !attributes || !attributes->is_array()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < attributes->size(); i += 2) {
    const Json& name = (*attributes)[i];
    if (!name.is_string() || name.get_ref<const std::string&>() != kCursorMarker) continue;
    const Json& value = (*attributes)[i + 1];
    if (!value.is_string()) return std::nullopt;
    auto index = parse_cursor_mark(value.get_ref<const std::string&>(), token);
    if (!index) return std::nullopt;
    return std::pair{*index, *backend};
  }
  return std::nullopt;
}

}  // namespace

awaitable<Result<Json>> evaluate(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                 std::string expression, std::optional<std::int64_t> context) {
  documents::ContextEvaluateParams params{std::move(expression), true, false, context};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                            std::move(session_id));
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return answer->result.value.value_or(Json());
}

awaitable<Result<Json>> call_function(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      std::string function_declaration, std::vector<Json> arguments,
                                      std::int64_t context) {
  auto calling = call_function(std::move(client), std::move(session_id), std::move(function_declaration),
                               cdp::by_value(std::move(arguments)), context);
  co_return co_await std::move(calling);
}

awaitable<Result<Json>> call_function(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      std::string function_declaration, std::vector<cdp::CallArgument> arguments,
                                      std::int64_t context) {
  cdp::CallFunctionOnParams params;
  params.functionDeclaration = std::move(function_declaration);
  params.arguments = std::move(arguments);
  params.returnByValue = true;
  params.executionContextId = context;
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(params),
                                                            std::move(session_id));
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return answer->result.value.value_or(Json());
}

std::optional<std::size_t> parse_cursor_mark(std::string_view value, std::string_view token) {
  if (token.empty() || !value.starts_with(token) || value.substr(token.size(), 1) != ":") return std::nullopt;
  auto digits = value.substr(token.size() + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t index = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

CursorElementInfo cursor_element_info(const Json& record) {
  CursorElementInfo info;
  bool pointer = flag(record, "hasCursorPointer"), on_click = flag(record, "hasOnClick");
  bool tab_index = flag(record, "hasTabIndex"), editable = flag(record, "isEditable");
  info.kind = pointer || on_click ? "clickable" : editable ? "editable" : "focusable";
  if (pointer) info.hints.emplace_back("cursor:pointer");
  if (on_click) info.hints.emplace_back("onclick");
  if (tab_index) info.hints.emplace_back("tabindex");
  if (editable) info.hints.emplace_back("contenteditable");
  if (const std::string* text = json::text_member(record, "text")) info.text = std::string(trim(*text));
  if (const std::string* type = json::text_member(record, "hiddenInputType")) {
    if (*type == "radio") info.hidden_input_type = HiddenInputType::radio;
    else if (*type == "checkbox") info.hidden_input_type = HiddenInputType::checkbox;
  }
  if (const std::string* checked = json::text_member(record, "hiddenInputChecked")) info.hidden_input_checked = *checked;
  return info;
}

CursorScan begin_cursor_scan(std::shared_ptr<cdp::CdpClient> client, std::string session_id) {
  return CursorScan{std::move(client), std::move(session_id), scan_token()};
}

awaitable<Result<Json>> query_cursor_marks(CursorScan scan) {
  Json document_params{{"depth", 0}};
  auto document_op = scan.client->send_command("DOM.getDocument", std::move(document_params), scan.session_id);
  auto document = co_await std::move(document_op);
  if (!document) co_return fail(std::move(document.error()));
  std::optional<std::int64_t> root_id;
  if (const Json* root = json::member(*document, "root")) root_id = integer_member(*root, "nodeId");
  if (!root_id) co_return fail("DOM.getDocument did not return root nodeId");
  Json query_params{{"nodeId", *root_id}, {"selector", fmt::format("[{}^=\"{}:\"]", kCursorMarker, scan.token)}};
  auto query_op = scan.client->send_command("DOM.querySelectorAll", std::move(query_params), scan.session_id);
  co_return co_await std::move(query_op);
}

awaitable<Result<Json>> run_cursor_scan(CursorScan scan, std::optional<std::int64_t> context) {
  if (context) {
    static const std::string declaration =
        fmt::format("function (marker, token) {{\n  return ({})(marker, token, {});\n}}", page_js::cursor_scan,
                    page_js::may_author_set);
    auto calling = call_function(scan.client, scan.session_id, declaration, {Json(kCursorMarker), Json(scan.token)},
                                 *context);
    co_return co_await std::move(calling);
  }
  auto expression = fmt::format("({})({},{},{})", page_js::cursor_scan, util::js_literal(kCursorMarker),
                                util::js_literal(scan.token), page_js::may_author_set);
  auto scan_op = evaluate(scan.client, scan.session_id, std::move(expression));
  co_return co_await std::move(scan_op);
}

awaitable<Result<CursorElements>> read_cursor_marks(CursorScan scan, Result<Json> queried, Result<Json> scanned) {
  if (!scanned) co_return fail(std::move(scanned.error()));
  if (!scanned->is_array() || scanned->empty()) co_return CursorElements{};
  const Json& records = *scanned;
  if (!queried) co_return fail(std::move(queried.error()));
  std::vector<std::int64_t> node_ids;
  if (const Json* ids = json::member(*queried, "nodeIds"); ids && ids->is_array())
    for (const auto& id : *ids)
      if (id.is_number_integer()) node_ids.push_back(id.get<std::int64_t>());

  // The queries and then the clean-up are written in that order, and the
  // page answers them in order: every mark is read before it goes.
  const std::string cleanup = call_expression(page_js::cursor_cleanup, scan.token);
  const std::size_t last = node_ids.size();
  auto asking = runtime::all_at_once<Result<Json>>(last + 1, [&](std::size_t i) {
    return i < last ? describe_node(scan.client, scan.session_id, node_ids[i])
                    : evaluate(scan.client, scan.session_id, cleanup);
  });
  auto answers = co_await std::move(asking);

  // Index to backend node; an index seen on two different nodes is refused.
  std::unordered_map<std::size_t, std::int64_t> node_of_index;
  std::unordered_set<std::size_t> refused;
  for (std::size_t i = 0; i < last; ++i) {
    if (!answers[i] || !*answers[i]) continue;
    auto marked = marked_node(**answers[i], scan.token);
    if (!marked) continue;
    auto [index, backend] = *marked;
    auto [at, inserted] = node_of_index.try_emplace(index, backend);
    if (!inserted && at->second != backend) refused.insert(index);
  }

  if (const auto& cleaned = answers[last]; !cleaned || !*cleaned)
    warn_marks_left(cleaned ? cleaned->error() : std::string("failed"));

  CursorElements found;
  for (std::size_t index = 0; index < records.size(); ++index) {
    auto at = node_of_index.find(index);
    if (at == node_of_index.end() || refused.contains(index)) continue;
    found.insert_or_assign(at->second, cursor_element_info(records[index]));
  }
  co_return found;
}

awaitable<Result<CursorElements>> read_back_cursor_marks(CursorScan scan, Result<Json> scanned) {
  if (scanned && (!scanned->is_array() || scanned->empty())) co_return CursorElements{};
  auto querying = query_cursor_marks(scan);
  auto queried = co_await std::move(querying);
  auto reading = read_cursor_marks(scan, std::move(queried), std::move(scanned));
  co_return co_await std::move(reading);
}

Result<CursorElements> cursor_elements_at(const std::vector<std::pair<std::size_t, std::int64_t>>& nodes,
                                          const Result<Json>& scanned) {
  if (!scanned) return fail(scanned.error());
  CursorElements found;
  if (!scanned->is_array()) return found;
  for (const auto& [index, backend] : nodes)
    if (index < scanned->size()) found.insert_or_assign(backend, cursor_element_info((*scanned)[index]));
  return found;
}

awaitable<void> remove_cursor_marks(CursorScan scan, const Result<Json>& scanned) {
  if (scanned && (!scanned->is_array() || scanned->empty())) co_return;
  // Not waited for: the session runs every later command after it.
  Json params{{"expression", call_expression(page_js::cursor_cleanup, scan.token)}, {"returnByValue", true}};
  auto cleaning = scan.client->send_command_no_wait("Runtime.evaluate", std::move(params), scan.session_id);
  if (auto sent = co_await std::move(cleaning); !sent) warn_marks_left(sent.error());
}

awaitable<Result<CursorElements>> find_cursor_interactive_elements(std::shared_ptr<cdp::CdpClient> client,
                                                                   std::string session_id) {
  const CursorScan scan = begin_cursor_scan(std::move(client), std::move(session_id));
  auto reading = runtime::all_at_once<Result<Json>>(2, [&](std::size_t i) {
    return i == 0 ? query_cursor_marks(scan) : run_cursor_scan(scan);
  });
  auto read = co_await std::move(reading);
  auto finishing = read_cursor_marks(scan, taken(read[0]), taken(read[1]));
  co_return co_await std::move(finishing);
}

}  // namespace corvane::snapshot

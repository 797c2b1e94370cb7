/*
 * Runs an accessibility audit over a page and its frames through DevTools commands and returns the
 * parsed JSON report. The expressions sent to the page are built from script templates, whose
 * placeholders are filled with JSON text so that it reads as script literals. `run_audit` creates
 * one isolated world per frame, walks the frame tree from the top frame and gathers one entry per
 * visited frame. The ordered list then goes back to the top frame's world, which turns it into the
 * report. A child frame that fails costs only its own subtree, while a failure in the top frame
 * decides the whole outcome.
 */
#include "cli/src/native/a11y/audit.hpp"

#include <map>

#include <fmt/format.h>

#include "cli/src/native/a11y/audit_frame_owner.js.hpp"
#include "cli/src/native/a11y/audit_partial.js.hpp"
#include "cli/src/native/a11y/audit_prelude.js.hpp"
#include "cli/src/native/a11y/audit_report.js.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/client_worlds.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::a11y {

using boost::asio::awaitable;

namespace {

// Script line filled in for IFRAMES_OFF; when frames stay on, the placeholder is replaced by
// nothing.
constexpr std::string_view kIframesOff = "  options.iframes = false;";

using Fills = std::map<std::string_view, std::string_view>;

// Replaces every "__NAME__" of `fills` in one pass; inserted text is never
// searched again, so values cannot smuggle in placeholders.
std::string fill_template(std::string_view text, const Fills& fills) {
  std::string out;
  // Counts each value once, so a placeholder that occurs twice only makes `out` grow further.
  std::size_t extra = 0;
  for (const auto& [name, value] : fills) extra += value.size();
  out.reserve(text.size() + extra);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find("__", i);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find("__", start + 2);
    if (end == std::string_view::npos) break;
    auto found = fills.find(text.substr(start + 2, end - start - 2));
    // An unknown name keeps its opening "__" and the scan resumes right after it, because the
    // closing "__" may open a real placeholder. With TAGS known, "__x__TAGS__" first fails on "x",
    // then matches "TAGS" from the second "__", giving "__x" followed by the value.
    if (found == fills.end()) {
      out.append(text.substr(i, start + 2 - i));
      i = start + 2;
      continue;
    }
    out.append(text.substr(i, start - i));
    out.append(found->second);
    i = end + 2;
  }
  // Copies what follows the last replacement, including a "__" that has no partner.
  out.append(text.substr(i));
  return out;
}

// Filled on first use and kept for the life of the process. It needs this pass of its own: once
// inserted as PRELUDE into another template, its text is not scanned, so AXE_SOURCE would stay
// unreplaced.
const std::string& prelude() {
  static const std::string text = fill_template(page_js::audit_prelude, {{"AXE_SOURCE", axe_source()}});
  return text;
}

std::string json_text(const Json& value) { return json::dump(value); }

// JSON quoting escapes quotes and backslashes in the selector, so it cannot end the script literal
// early; no selector becomes the literal `null`.
std::string selector_literal(const std::optional<std::string>& selector) {
  return selector ? json_text(Json(*selector)) : std::string("null");
}

// Shared by the full run, which passes a null `partials`, and the finishing step, which passes the
// array. The fills hold only views, so the JSON texts are named locals that live until the
// template has been filled.
std::string build_report_expression(const Json& partials, const std::vector<std::string>& tags,
                                    const std::optional<std::string>& selector, bool iframes_off) {
  const std::string version = json_text(Json(std::string(kAxeVersion)));
  const std::string tag_list = json_text(Json(tags));
  const std::string selector_text = selector_literal(selector);
  const std::string partial_list = json_text(partials);
  return fill_template(page_js::audit_report, {{"PRELUDE", prelude()},
                                               {"VERSION", version},
                                               {"TAGS", tag_list},
                                               {"SELECTOR", selector_text},
                                               {"PARTIALS", partial_list},
                                               {"IFRAMES_OFF", iframes_off ? kIframesOff : ""}});
}

using util::trim_unicode;

// Fails if the command fails, the script throws or the answer is not JSON text. An `error` object
// reported by the page counts as success here, so callers must look for it themselves. `world` is
// held by reference across the suspension and must outlive the call.
awaitable<Result<Json>> evaluate_and_parse(cdp::CdpClient& client, const IsolatedFrameWorld& world,
                                           std::string expression) {
  auto evaluating = evaluate(client, world.session_id, world.execution_context_id, std::move(expression));
  auto value = co_await std::move(evaluating);
  if (!value) co_return fail(std::move(value.error()));
  co_return parse_audit_result(*value);
}

// The frame id of a child frame the library listed, found in its parent's world.
awaitable<Result<std::string>> resolve_child_frame_id(cdp::CdpClient& client, const IsolatedFrameWorld& parent,
                                                      const Json& frame_entry) {
  auto expression = frame_owner_expression(frame_entry);
  if (!expression) co_return fail(std::move(expression.error()));
  // By value is off because the result is a DOM element: the reply must carry an object handle
  // that DOM.describeNode can take.
  auto params = ContextEvaluateParams{std::move(*expression), false, false, parent.execution_context_id};
  auto evaluating = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                                   parent.session_id);
  auto owner = co_await std::move(evaluating);
  if (!owner) co_return fail(std::move(owner.error()));
  if (owner->exceptionDetails) co_return fail("frame owner expression threw");
  if (!owner->result.objectId) co_return fail("no frame owner");
  const std::string object_id = *owner->result.objectId;

  Json describe_params{{"objectId", object_id}, {"depth", 1}};
  auto describing = client.send_command("DOM.describeNode", std::move(describe_params), parent.session_id);
  auto described = co_await std::move(describing);
  Json release_params{{"objectId", object_id}};
  // Releases the handle before `described` is checked, so a failed describe does not leave the
  // element pinned in the page. The outcome of the release is ignored, as it has no bearing on the
  // frame id.
  auto releasing = client.send_command("Runtime.releaseObject", std::move(release_params), parent.session_id);
  (void)co_await std::move(releasing);
  if (!described) co_return fail(std::move(described.error()));

  const Json* node = json::member(*described, "node");
  if (!node) co_return fail("no node");
  // The id on the content document is preferred; the element's own `frameId` serves when there is
  // no such document or it carries no id.
  if (const Json* document = json::member(*node, "contentDocument"))
    if (const auto* id = json::text_member(*document, "frameId")) co_return *id;
  if (const auto* id = json::text_member(*node, "frameId")) co_return *id;
  co_return fail("no frame id");
}

// One pending entry of the frame walk. A default-constructed task stands for a frame that cannot
// be audited but must still take its place in the results. `selector` is set only for the top
// frame, `frame_context` only for child frames.
struct AuditTask {
  bool reachable = false;
  std::string frame_id;
  std::optional<std::string> selector;
  std::optional<Json> frame_context;
};

// A missing or non-array member reads as an empty array, so a partial result without `frames`
// simply has no children.
Json array_member(const Json& value, std::string_view key) {
  const Json* found = json::member(value, key);
  return found && found->is_array() ? *found : Json::array();
}

}  // namespace

std::vector<std::string> tag_values(std::string_view tags) {
  std::vector<std::string> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = tags.find(',', start);
    auto piece = trim_unicode(tags.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                 : comma - start));
    // Tested after trimming, so a blank piece is dropped too: "a, ,b" gives "a" and "b".
    if (!piece.empty()) values.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

std::string partial_expression(const std::vector<std::string>& tags, const std::optional<std::string>& selector,
                               const std::optional<Json>& frame_context, bool iframes_off) {
  const std::string version = json_text(Json(std::string(kAxeVersion)));
  const std::string tag_list = json_text(Json(tags));
  const std::string selector_text = selector_literal(selector);
  const std::string context = frame_context ? json_text(*frame_context) : std::string("null");
  return fill_template(page_js::audit_partial, {{"PRELUDE", prelude()},
                                                {"VERSION", version},
                                                {"TAGS", tag_list},
                                                {"SELECTOR", selector_text},
                                                {"FRAME_CONTEXT", context},
                                                {"IFRAMES_OFF", iframes_off ? kIframesOff : ""}});
}

// Frames are left on here, unlike in the partial runs, since this single run has no separate
// results from child frames to draw on.
std::string run_expression(const std::vector<std::string>& tags, const std::optional<std::string>& selector) {
  return build_report_expression(Json(nullptr), tags, selector, false);
}

// The frames-off line is added only when a selector was given.
std::string finish_expression(const Json& partials, const std::vector<std::string>& tags,
                              const std::optional<std::string>& selector) {
  return build_report_expression(partials, tags, selector, selector.has_value());
}

Result<std::string> frame_owner_expression(const Json& frame_entry) {
  const Json* path = json::member(frame_entry, "selector");
  if (!path || !path->is_array() || path->empty()) return fail("frame has no selector");
  const std::string path_text = json_text(*path);
  return fill_template(page_js::audit_frame_owner, {{"SELECTOR_PATH", path_text}});
}

// Parses a second time: the protocol reply is already JSON, but the page's answer arrives in it as
// a string that itself holds JSON.
Result<Json> parse_audit_result(const Json& value) {
  if (!value.is_string()) return fail("a11y returned non-string value");
  auto parsed = json::parse(value.get<std::string>());
  if (!parsed) return fail(fmt::format("a11y returned invalid JSON: {}", parsed.error()));
  return std::move(*parsed);
}

// The context id is returned together with the session it was created in, and later evaluations
// must use the two as a pair.
awaitable<Result<IsolatedFrameWorld>> create_isolated_frame_context(cdp::CdpClient& client,
                                                                   const FrameTarget& target,
                                                                   std::string world_name) {
  auto creating = cdp::isolated_world_context(client, target.session_id, target.frame_id, std::move(world_name), true,
                                              "Could not create isolated accessibility audit world");
  auto created = co_await std::move(creating);
  if (!created) co_return fail(std::move(created.error()));
  co_return IsolatedFrameWorld{target.session_id, *created};
}

awaitable<Result<Json>> evaluate(cdp::CdpClient& client, std::string session_id, std::int64_t context_id,
                                 std::string expression) {
  auto params = ContextEvaluateParams{std::move(expression), true, true, context_id};
  auto evaluating = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                                   std::move(session_id));
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  // A script that throws still yields a successful protocol reply, so this is checked apart from
  // `reply`. The exception's description is preferred over the more general `text`.
  if (const auto& details = reply->exceptionDetails) {
    const bool described = details->exception && details->exception->description;
    co_return fail(fmt::format("Evaluation error: {}", described ? *details->exception->description : details->text));
  }
  // A result without a value, such as `undefined`, becomes null, which `parse_audit_result` then
  // rejects as a non-string.
  co_return reply->result.value.value_or(Json(nullptr));
}

awaitable<Result<Json>> run_audit(cdp::CdpClient& client, std::string page_session_id,
                                  std::optional<std::string> tags, std::optional<std::string> selector,
                                  IframeSessions iframe_sessions) {
  auto collecting = collect_frame_sessions(client, page_session_id, std::move(iframe_sessions));
  auto frames = co_await std::move(collecting);
  if (!frames) co_return fail(std::move(frames.error()));
  const std::string top = frames->top_frame_id;
  auto top_target = std::ranges::find(frames->targets, top, &FrameTarget::frame_id);
  if (top_target == frames->targets.end()) co_return fail("Could not determine top-level accessibility audit target");

  // Worlds by frame id. The map is complete before the walk starts and is not changed afterwards,
  // so references into it stay valid across the awaits.
  std::map<std::string, IsolatedFrameWorld> worlds;
  {
    auto creating = create_isolated_frame_context(client, *top_target, std::string(kAuditWorldName));
    auto world = co_await std::move(creating);
    if (!world) co_return fail(std::move(world.error()));
    worlds.emplace(top, std::move(*world));
  }
  for (const auto& target : frames->targets) {
    if (target.frame_id == top) continue;
    auto creating = create_isolated_frame_context(client, target, std::string(kAuditWorldName));
    // A child whose world cannot be created is just left out of the map; the walk later records
    // `false` for it.
    if (auto world = co_await std::move(creating)) worlds.emplace(target.frame_id, std::move(*world));
  }

  const std::vector<std::string> tag_list = tags ? tag_values(*tags) : std::vector<std::string>{};
  Json partials = Json::array();
  std::vector<AuditTask> stack{AuditTask{true, top, selector, std::nullopt}};
  // Depth-first walk in which each task taken adds exactly one entry to `partials`, unless the
  // audit ends early. If the top frame holds A and B, and A holds A1, the order is top, A, A1, B.
  // Nothing added here names the frame, so skipping an entry would shift the later results onto
  // the wrong frames.
  while (!stack.empty()) {
    AuditTask task = std::move(stack.back());
    stack.pop_back();
    auto world = task.reachable ? worlds.find(task.frame_id) : worlds.end();
    if (world == worlds.end()) {
      partials.push_back(false);
      continue;
    }
    const bool is_top = task.frame_id == top;
    std::string expression = partial_expression(tag_list, task.selector, task.frame_context, true);
    auto running = evaluate_and_parse(client, world->second, std::move(expression));
    auto parsed = co_await std::move(running);
    if (!parsed) {
      if (!is_top) {
        partials.push_back(false);
        continue;
      }
      // The top frame is the first task, so no partial results are lost by switching to a full run
      // in its world.
      std::string full_run = run_expression(tag_list, task.selector);
      auto full = evaluate_and_parse(client, world->second, std::move(full_run));
      co_return co_await std::move(full);
    }
    if (json::member(*parsed, "error")) {
      // An error reported by the top frame is handed to the caller as the result, without trying
      // the full run.
      if (is_top) co_return std::move(*parsed);
      partials.push_back(false);
      continue;
    }
    const Json* partial = json::member(*parsed, "partial");
    if (!partial) {
      if (is_top) co_return fail("a11y returned a partial result without audit data");
      partials.push_back(false);
      continue;
    }
    const Json child_frames = array_member(*partial, "frames");
    const Json contexts = array_member(*parsed, "frameContexts");
    partials.push_back(*partial);

    std::vector<AuditTask> children;
    for (std::size_t i = 0; i < child_frames.size(); ++i) {
      // Frames and contexts are paired by index. With three frames and two contexts, the third
      // frame gets an unreachable task, and so a `false` entry, instead of being dropped.
      if (i >= contexts.size()) {
        children.push_back(AuditTask{});
        continue;
      }
      auto resolving = resolve_child_frame_id(client, world->second, child_frames[i]);
      auto child = co_await std::move(resolving);
      // An unresolved owner or a frame without a world does not stop the audit; its own child
      // frames are never visited.
      if (!child || !worlds.contains(*child)) {
        children.push_back(AuditTask{});
        continue;
      }
      // The user's selector is not passed down; the context computed by the parent's run sets the
      // scope in the child.
      children.push_back(AuditTask{true, std::move(*child), std::nullopt, contexts[i]});
    }
    // Pushed in reverse because the stack takes the last one first; this keeps siblings, each
    // followed by its own subtree, in the order the parent listed them.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }

  auto top_world = worlds.find(top);
  if (top_world == worlds.end()) co_return fail("Could not find isolated top-level audit world");
  // Uses the same tags and selector as the top frame's partial run.
  std::string finish = finish_expression(partials, tag_list, selector);
  auto finishing = evaluate_and_parse(client, top_world->second, std::move(finish));
  co_return co_await std::move(finishing);
}

}  // namespace corvane::a11y

/*
 * Turns a reference or selector into a remote object or a click point, by asking the browser over
 * the protocol. Both resolvers first let choose settle the reference, frame and starting session,
 * then branch: a reference goes through its recorded node, a selector is searched in the document
 * that owns the frame. Text, checked state and click points build on that result. The reference
 * table and the iframe sessions are held by reference across every suspension, so the caller must
 * keep both alive and unchanged until the awaitable completes.
 */
#include "cli/src/native/element/resolve.hpp"

#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/page_call.hpp"

namespace corvane::element {
namespace {

using boost::asio::awaitable;
using json::Json;

// What a target names, with the frame and the session its search starts in.
struct Target {
  std::optional<std::string> ref_id;    // the canonical id of a reference
  // Null for a selector and for an unknown reference alike; ref_id tells the two apart. The entry
  // is not owned here.
  const snapshot::RefEntry* entry = nullptr;
  std::optional<std::string> frame_id;  // the entry's, else the selected frame
  std::string base_session;
};

// Parses the text as a reference first; whatever does not parse is later treated as a selector. An
// unknown reference is not refused here but by the resolver that receives the target.
awaitable<Result<Target>> choose(const std::shared_ptr<cdp::CdpClient>& client, const snapshot::RefMap& ref_map,
                                 const std::string& page_session_id, const IframeSessions& iframe_sessions,
                                 const std::string& text) {
  Target target;
  target.ref_id = snapshot::parse_ref(text);
  if (target.ref_id) target.entry = ref_map.get(*target.ref_id);
  // A reference keeps the frame it was recorded in, even if another frame is selected now. An
  // unknown reference falls back to the selected frame, so a failing frame lookup is reported
  // before "Unknown ref".
  target.frame_id = target.entry && target.entry->frame_id ? target.entry->frame_id : client->documents()->frame();
  // With no frame in play the page's own session serves, and no lookup is made.
  if (!target.frame_id) {
    target.base_session = page_session_id;
    co_return target;
  }
  auto finding = documents::evaluation::session_for_frame(*client, page_session_id, iframe_sessions, *target.frame_id);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session.error()));
  target.base_session = std::move(*session);
  co_return target;
}

std::string detached(std::string_view target) {
  return fmt::format("stale_ref: Captured node for {} is detached", target);
}

// Success does not promise a usable handle: objectId may still be absent, so callers check it.
awaitable<Result<cdp::RemoteObject>> resolve_node(const std::shared_ptr<cdp::CdpClient>& client,
                                                  const std::string& session, std::int64_t backend_node_id) {
  cdp::DomResolveNodeParams params{backend_node_id, std::nullopt, std::string(kObjectGroup)};
  auto op = client->send_command_typed<cdp::DomResolveNodeResult>("DOM.resolveNode", std::move(params), session);
  auto resolved = co_await std::move(op);
  if (!resolved) co_return fail(std::move(resolved.error()));
  co_return std::move(resolved->object);
}

// Calls a page function on the object and answers its value (null when none).
awaitable<Result<Json>> call_on(const std::shared_ptr<cdp::CdpClient>& client, const ResolvedObject& object,
                                std::string function) {
  cdp::CallFunctionOnParams params{std::move(function), object.object_id, std::nullopt, true, std::nullopt};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(params),
                                                            object.session_id);
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  // A function that gives no value reads as null. Callers therefore test the type:
  // get_element_text then answers "" and is_element_checked answers false.
  co_return answer->result.value.value_or(Json());
}

// The first match of the selector in the session's main document.
awaitable<Result<std::string>> find_in_document(const std::shared_ptr<cdp::CdpClient>& client,
                                                const std::string& session, const std::string& selector) {
  // The by-value option is left unset because the search needs a handle to the node, and a
  // by-value reply has no objectId.
  cdp::EvaluateParams params{build_find_element_js(selector), std::nullopt, std::nullopt};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session);
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(std::move(answer.error()));
  // An invalid selector throws: the exception object is no element.
  if (answer->exceptionDetails) co_return fail(thrown_error(*answer->exceptionDetails));
  // A selector that matches nothing gives no objectId. The subtype test also turns away objects
  // that are not nodes.
  if (!answer->result.objectId || answer->result.subtype != "node")
    co_return fail(fmt::format("Element not found: {}", selector));
  co_return std::move(*answer->result.objectId);
}

// Two rendering updates, or 100 ms where the page renders none: content the
// scroll revealed (a `content-visibility: auto` section) is laid out by then.
constexpr std::string_view kSettleJs =
    "new Promise((done) => { requestAnimationFrame(() => requestAnimationFrame(done)); setTimeout(done, 100); })";

// Picks a point from quads the caller has already measured, with one second try after the page
// settles. The session is attached to the result because the coordinates only mean something in
// that session's viewport.
awaitable<Result<ClickPoint>> picked_point(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                                           const std::string& label, std::int64_t backend_node_id,
                                           std::vector<std::vector<double>> quads) {
  auto picking = pick_node_point(client, session, label, backend_node_id, std::move(quads));
  auto point = co_await std::move(picking);
  if (!point) {
    // Covered: the scroll may have moved what lies around it. Measured again
    // once the page has rendered, it is covered only if it still is.
    cdp::EvaluateParams settle{std::string(kSettleJs), true, true};
    // This wait has to end before the quads are measured again, or the old layout would be read.
    // Its outcome is dropped: if the wait fails, the measurement simply comes sooner.
    auto settling = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(settle), session);
    (void)co_await std::move(settling);
    auto measuring = node_content_quads(client, session, backend_node_id);
    auto again = co_await std::move(measuring);
    // When the node can no longer be measured, the first picking error is reported, not the
    // measuring one.
    if (!again) co_return fail(std::move(point.error()));
    auto repicking = pick_node_point(client, session, label, backend_node_id, std::move(*again));
    point = co_await std::move(repicking);
    if (!point) co_return fail(std::move(point.error()));
  }
  co_return ClickPoint{point->first, point->second, session};
}

// Finds a lost reference again by its role and name.
awaitable<Result<std::int64_t>> refind(const std::shared_ptr<cdp::CdpClient>& client, const Target& target,
                                       const IframeSessions& iframe_sessions) {
  // Relies on a non-null entry; both callers refuse an unknown reference before they get here.
  const auto& entry = *target.entry;
  auto finding = find_node_id_by_role_name(client, target.base_session, entry.role, entry.name, entry.nth,
                                           entry.frame_id, iframe_sessions);
  co_return co_await std::move(finding);
}

// Tries the recorded node first. With strict references a lost node is an error; otherwise the
// element is looked up again by role and name, and the newly found node is resolved in the same
// session.
awaitable<Result<ResolvedObject>> resolve_ref_object(const std::shared_ptr<cdp::CdpClient>& client, const Target& target,
                                                     const IframeSessions& iframe_sessions, const std::string& text) {
  if (!target.entry) co_return fail(fmt::format("Unknown ref: {}", *target.ref_id));
  const auto& entry = *target.entry;
  const std::string session = resolve_frame_session(entry.frame_id, target.base_session, iframe_sessions);
  const bool strict = client->documents()->strict_refs();
  if (entry.backend_node_id) {
    auto resolving = resolve_node(client, session, *entry.backend_node_id);
    auto object = co_await std::move(resolving);
    // A failed resolve is not returned: it counts as a lost node and falls through to the strict
    // check and the new search.
    if (object && object->objectId) {
      ResolvedObject resolved{*object->objectId, session};
      if (!strict) co_return resolved;
      // A node removed from the document can still resolve while the page's script holds on to it,
      // so resolving alone does not prove that it is attached.
      auto asking = call_on(client, resolved, "function() { return this.isConnected; }");
      auto connected = co_await std::move(asking);
      if (!connected) co_return fail(std::move(connected.error()));
      // Anything but true, a null included, counts as detached. A protocol failure was already
      // returned as itself above.
      if (*connected != Json(true)) co_return fail(detached(text));
      co_return resolved;
    }
  }
  // Reached when the entry has no recorded node or that node gave no handle.
  if (strict) co_return fail(detached(text));
  auto finding = refind(client, target, iframe_sessions);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(std::move(found.error()));
  auto resolving = resolve_node(client, session, *found);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  if (!object->objectId) co_return fail(fmt::format("No objectId for ref {}", *target.ref_id));
  co_return ResolvedObject{*object->objectId, session};
}

// Follows the same order as resolve_ref_object, but measures the node instead of resolving it, and
// needs no isConnected call.
awaitable<Result<ClickPoint>> resolve_ref_center(const std::shared_ptr<cdp::CdpClient>& client, const Target& target,
                                                 const IframeSessions& iframe_sessions, const std::string& text) {
  if (!target.entry) co_return fail(fmt::format("Unknown ref: {}", *target.ref_id));
  const auto& entry = *target.entry;
  const std::string session = resolve_frame_session(entry.frame_id, target.base_session, iframe_sessions);
  if (entry.backend_node_id) {
    auto measuring = node_content_quads(client, session, *entry.backend_node_id);
    // Only a failed measurement means that the node is lost. Once there are quads, the answer of
    // picked_point is final: a covered element is reported and not searched for again.
    if (auto quads = co_await std::move(measuring)) {
      auto picking = picked_point(client, session, text, *entry.backend_node_id, std::move(*quads));
      co_return co_await std::move(picking);
    }
  }
  // A detached node has no box model: it is lost.
  if (client->documents()->strict_refs()) co_return fail(detached(text));
  auto finding = refind(client, target, iframe_sessions);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(std::move(found.error()));
  auto measuring = node_content_quads(client, session, *found);
  auto quads = co_await std::move(measuring);
  if (!quads) co_return fail(std::move(quads.error()));
  auto picking = picked_point(client, session, text, *found, std::move(*quads));
  co_return co_await std::move(picking);
}

}  // namespace

// Evaluates the search script in the given frame and keeps only the handle of a node.
awaitable<Result<std::string>> resolve_object_in_same_process_frame(std::shared_ptr<cdp::CdpClient> client,
                                                                    std::string session_id, std::string frame_id,
                                                                    std::string selector) {
  // Left empty because the frame belongs to the session's own process, so no separate frame
  // session applies. It lives in the coroutine's frame and so outlasts the await below.
  const IframeSessions none;
  auto evaluating = documents::evaluation::evaluate_remote(*client, std::move(session_id), none, std::move(frame_id),
                                                           build_find_element_js(selector), false);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  // The reply is raw JSON here. A missing result, objectId or subtype each leaves a null pointer,
  // and all of them end in the one "not found" message.
  const Json* result = json::member(reply->second, "result");
  const std::string* object_id = result ? json::text_member(*result, "objectId") : nullptr;
  const std::string* subtype = result ? json::text_member(*result, "subtype") : nullptr;
  if (!object_id || !subtype || *subtype != "node")
    co_return fail(fmt::format("Element not found in the selected frame: {}", selector));
  co_return *object_id;
}

// References are handled apart; a selector then takes one of two routes, by whether its frame has
// a session of its own.
awaitable<Result<ResolvedObject>> resolve_element_object_id(std::shared_ptr<cdp::CdpClient> client,
                                                            const snapshot::RefMap& ref_map,
                                                            std::string page_session_id,
                                                            const IframeSessions& iframe_sessions, std::string text) {
  auto choosing = choose(client, ref_map, page_session_id, iframe_sessions, text);
  auto target = co_await std::move(choosing);
  if (!target) co_return fail(std::move(target.error()));
  if (target->ref_id) {
    auto resolving = resolve_ref_object(client, *target, iframe_sessions, text);
    co_return co_await std::move(resolving);
  }
  const auto& frame = target->frame_id;
  // A frame listed in iframe_sessions is the main document of its own session, so a plain
  // evaluation there finds the element, as it does for the page without a frame. With F2 mapped to
  // S2, a search in F2 is sent to S2. A frame F1 not in the map shares a process with its session,
  // and must be searched in its own execution context below.
  if (!frame || iframe_sessions.contains(*frame)) {
    const std::string session = frame ? iframe_sessions.at(*frame) : target->base_session;
    auto finding = find_in_document(client, session, text);
    auto object = co_await std::move(finding);
    if (!object) co_return fail(std::move(object.error()));
    co_return ResolvedObject{std::move(*object), session};
  }
  auto finding = resolve_object_in_same_process_frame(client, target->base_session, *frame, text);
  auto object = co_await std::move(finding);
  if (!object) co_return fail(std::move(object.error()));
  co_return ResolvedObject{std::move(*object), target->base_session};
}

// Takes the same branches as resolve_element_object_id, but each ends in a point. The session in
// the result is the one whose viewport the point is measured in, which need not be the page's.
awaitable<Result<ClickPoint>> resolve_element_center(std::shared_ptr<cdp::CdpClient> client,
                                                     const snapshot::RefMap& ref_map, std::string page_session_id,
                                                     const IframeSessions& iframe_sessions, std::string text) {
  auto choosing = choose(client, ref_map, page_session_id, iframe_sessions, text);
  auto target = co_await std::move(choosing);
  if (!target) co_return fail(std::move(target.error()));
  if (target->ref_id) {
    auto resolving = resolve_ref_center(client, *target, iframe_sessions, text);
    co_return co_await std::move(resolving);
  }
  const auto& frame = target->frame_id;
  if (!frame || iframe_sessions.contains(*frame)) {
    const std::string session = frame ? iframe_sessions.at(*frame) : target->base_session;
    auto pointing = resolve_by_selector(client, session, text);
    auto point = co_await std::move(pointing);
    if (!point) co_return fail(std::move(point.error()));
    co_return ClickPoint{point->first, point->second, session};
  }
  const std::string& session = target->base_session;
  auto finding = resolve_object_in_same_process_frame(client, session, *frame, text);
  auto object = co_await std::move(finding);
  if (!object) co_return fail(std::move(object.error()));
  // Measuring and picking work on backend node ids, while the frame search gives an object id, so
  // the node is described first to get from one to the other.
  Json params{{"objectId", *object}};
  auto describing = client->send_command("DOM.describeNode", std::move(params), session);
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described.error()));
  const Json::json_pointer at("/node/backendNodeId");
  // The path is checked before it is read, because at() throws on a missing member.
  if (!described->contains(at) || !described->at(at).is_number_integer())
    co_return fail(fmt::format("Element is not a DOM node: {}", text));
  const auto backend = described->at(at).get<std::int64_t>();
  auto measuring = node_content_quads(client, session, backend);
  auto quads = co_await std::move(measuring);
  if (!quads) co_return fail(std::move(quads.error()));
  auto picking = picked_point(client, session, text, backend, std::move(*quads));
  co_return co_await std::move(picking);
}

awaitable<Result<std::string>> get_element_text(std::shared_ptr<cdp::CdpClient> client,
                                                const snapshot::RefMap& ref_map, std::string page_session_id,
                                                const IframeSessions& iframe_sessions, std::string target) {
  auto resolving = resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                             std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  // Elements without innerText, such as SVG ones, fall back to textContent, and the last operand
  // keeps the answer a string.
  auto calling = call_on(client, *object, "function() { return this.innerText || this.textContent || ''; }");
  auto value = co_await std::move(calling);
  if (!value) co_return fail(std::move(value.error()));
  co_return value->is_string() ? value->get<std::string>() : std::string();
}

awaitable<Result<bool>> is_element_checked(std::shared_ptr<cdp::CdpClient> client, const snapshot::RefMap& ref_map,
                                           std::string page_session_id, const IframeSessions& iframe_sessions,
                                           std::string target) {
  auto resolving = resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                             std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto calling = call_on(client, *object, std::string(checked_function_js()));
  auto value = co_await std::move(calling);
  if (!value) co_return fail(std::move(value.error()));
  // Only a real true counts; null or another type reads as unchecked and is no error.
  co_return value->is_boolean() && value->get<bool>();
}

// Climbs from a frame's session to the page's, adding at each level where the frame's content
// starts in its parent. Say S2 sits in S1 at (10, 20) and S1 sits in the page at (100, 50). From
// S2 the offset becomes (10, 20), then (110, 70), and the next pass sees the page's session and
// returns it. Starting from the page's own session gives (0, 0).
awaitable<Result<std::pair<double, double>>> session_viewport_offset(std::shared_ptr<cdp::CdpClient> client,
                                                                     std::string page_session_id,
                                                                     std::string session_id,
                                                                     const IframeSessions& iframe_sessions) {
  std::pair<double, double> offset{0, 0};
  std::string current = std::move(session_id);
  // A chain through n frame sessions takes n climbs and one more pass to recognise the page, hence
  // <=. With two sessions that is three passes. Running out of them means the chain loops.
  for (std::size_t step = 0; step <= iframe_sessions.size(); ++step) {
    if (current == page_session_id) co_return offset;
    // The map goes from frame to session, so the frame is found by a linear search for its
    // session. The pointer refers to the map's own key and is used across the awaits below.
    const std::string* frame = nullptr;
    for (const auto& [id, session] : iframe_sessions)
      if (session == current) {
        frame = &id;
        break;
      }
    if (!frame) co_return fail("Cannot locate recording cursor frame");
    // The parent is not known, so each other session is asked in turn, the page's first. The
    // current one is left out because a frame's owner element lives in the parent's document.
    std::vector<const std::string*> candidates{&page_session_id};
    for (const auto& [id, session] : iframe_sessions)
      if (session != current) candidates.push_back(&session);
    bool owned = false;
    for (const std::string* candidate : candidates) {
      Json owner_params{{"frameId", *frame}};
      auto asking = client->send_command("DOM.getFrameOwner", std::move(owner_params), *candidate);
      auto owner = co_await std::move(asking);
      // An error here means that this session cannot name the owner, so the next one is tried.
      // After an owner is found, a failure to measure it ends the whole call.
      if (!owner) continue;
      const Json* backend = json::member(*owner, "backendNodeId");
      if (!backend || !backend->is_number_integer()) continue;
      Json box_params{{"backendNodeId", *backend}};
      // Sent to the candidate that answered, since the backend node id belongs to that session.
      // The content box is used because the frame's viewport starts inside the owner's border and
      // padding.
      auto measuring = client->send_command("DOM.getBoxModel", std::move(box_params), *candidate);
      auto box = co_await std::move(measuring);
      if (!box) co_return fail(std::move(box.error()));
      const Json::json_pointer at("/model/content");
      if (!box->contains(at) || !box->at(at).is_array()) co_return fail("Cannot locate recording cursor frame bounds");
      const Json& content = box->at(at);
      // The quad is a flat list of corners, x before y, so its first two numbers are the top left
      // corner. For [100, 50, 400, 50, ...] the step adds 100 and 50.
      if (content.size() < 1 || !content[0].is_number()) co_return fail("Missing frame content x");
      if (content.size() < 2 || !content[1].is_number()) co_return fail("Missing frame content y");
      offset.first += content[0].get<double>();
      offset.second += content[1].get<double>();
      // The owner's session becomes the next level to climb from. The candidate points to the
      // page's id or into the map, not to current, so the assignment does not disturb it.
      current = *candidate;
      owned = true;
      break;
    }
    if (!owned) co_return fail("Cannot locate recording cursor frame owner");
  }
  co_return fail("Cyclic recording cursor frame ownership");
}

}  // namespace corvane::element

/*
 * Answers a snapshot command with one capture of the active page session. The command becomes
 * options, the ref map opens a new snapshot, and the capture and the address lookup are awaited
 * together. Without `delta` the result goes straight back with its references. With it, the
 * capture is compared with the revision stored for the session and then takes that revision's
 * place.
 */
#include "cli/src/native/actions/snapshot/snapshot.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "adapter/documents/evaluation.hpp"
#include "cli/src/native/actions/snapshot/delta.hpp"
#include "cli/src/native/snapshot/capture/capture.hpp"

namespace corvane::actions {
namespace {

using boost::asio::awaitable;

// Strict reading: the text "true" or the number 1 counts as off, like a missing key.
bool flag(const Json& command, std::string_view key) {
  const Json* value = json::member(command, key);
  return value && value->is_boolean() && value->get<bool>();
}

snapshot::SnapshotOptions options_of(const Json& command) {
  snapshot::SnapshotOptions options;
  if (const std::string* selector = json::text_member(command, "selector")) options.selector = *selector;
  options.interactive = flag(command, "interactive");
  options.compact = flag(command, "compact");
  // A depth of -1, 2.5 or "3" is ignored, not refused, and leaves the option at its default.
  if (const Json* depth = json::member(command, "maxDepth"); depth && depth->is_number_unsigned())
    options.max_depth = static_cast<std::size_t>(depth->get<std::uint64_t>());
  options.urls = flag(command, "urls");
  return options;
}

awaitable<Result<std::string>> page_address(DaemonState& state, const std::string& session_id) {
  auto& manager = *state.browser;
  if (state.selected_frame) {
    auto evaluating = documents::evaluation::evaluate_body(manager, session_id, state.iframe_sessions,
                                                           "(root) => root.defaultView.location.href",
                                                           state.selected_frame);
    auto href = co_await std::move(evaluating);
    if (!href) co_return fail(std::move(href.error()));
    co_return href->is_string() ? href->get<std::string>() : std::string();
  }
  // A plain value, not awaited as a promise: that answer would come behind
  // the capture's.
  auto asking = manager.evaluate("location.href", false);
  auto url = co_await std::move(asking);
  // Without a selected frame a failed lookup gives an empty address, so it cannot fail the
  // snapshot; the frame branch above passes its error on.
  co_return url && url->is_string() ? std::move(url->get_ref<std::string&>()) : std::string();
}

}  // namespace

awaitable<Result<Json>> handle_snapshot(DaemonState& state, const Json& command) {
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  const snapshot::SnapshotOptions options = options_of(command);

  // Read before the map opens the new snapshot, since `removedRefs` compares these ids with those
  // present after the capture.
  const auto before = state.ref_map.ref_ids();
  state.ref_map.begin_snapshot();
  // The address is read beside the capture.
  using namespace boost::asio::experimental::awaitable_operators;
  auto capturing = snapshot::take_snapshot(state.browser->client, *session, options, state.ref_map,
                                           state.selected_frame, state.iframe_sessions);
  auto addressing = page_address(state, *session);
  // Both sides report failure as a value, so one failing does not cancel the other; if both fail,
  // the capture's error is the one returned.
  auto [text, origin] = co_await (std::move(capturing) && std::move(addressing));
  if (!text) co_return fail(std::move(text.error()));
  if (!origin) co_return fail(std::move(origin.error()));
  Json refs = references_object(state.ref_map);

  // This path leaves the stored revisions alone, so a later delta still compares with the last
  // delta-mode capture.
  if (!flag(command, "delta")) {
    auto target = state.browser->active_target_id();
    co_return Json{{"origin", std::move(*origin)},
                   {"refs", std::move(refs)},
                   {"removedRefs", removed_refs(before, state.ref_map.ref_ids())},
                   {"snapshot", std::move(*text)},
                   {"targetId", target ? Json(*target) : Json(nullptr)}};
  }

  std::optional<std::uint64_t> depth;
  if (options.max_depth) depth = *options.max_depth;
  std::string key = snapshot_options_key(options.compact, depth, options.interactive, options.selector, options.urls);
  auto& store = state.snapshot_revisions;
  auto stored = store.find(*session);
  // The number grows even when the full text is sent: no entry gives 1, a stored 4 gives 5.
  const std::uint64_t revision = stored == store.end() ? 1 : stored->second.revision + 1;
  Json answer;
  if (flag(command, "full") || stored == store.end() || stored->second.origin != *origin ||
      stored->second.options != key)
    answer = Json{{"origin", *origin}, {"snapshot", full_snapshot(revision, *text, refs)}};
  else
    answer = snapshot_delta_response(stored->second, revision, *text, refs, *origin);
  // Comes after the answer is built, because the answer reads the old entry through `stored` and
  // this call moves the text, origin and references away.
  store_revision(store, *session,
                 SnapshotRevision{std::move(*origin), std::move(key), std::move(*text), revision, std::move(refs)});
  co_return answer;
}

}  // namespace corvane::actions

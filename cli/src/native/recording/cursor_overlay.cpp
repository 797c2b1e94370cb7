/*
 * Puts a cursor-drawing script into browser sessions over the DevTools protocol, takes it out
 * again, and keeps the pointer showing in one session's overlay at a time. The shared overlays
 * object ties this together: its map holds the script identifier and world name for each session,
 * `pointer_in` holds the session last given the pointer, and both are touched only under its async
 * mutex. Installing keeps that mutex across its browser commands, while removing and following
 * copy or take what they need and release it before talking to the browser. Later calls into the
 * page reach the script through the isolated world it was installed in.
 */
#include "cli/src/native/recording/cursor_overlay.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/client_worlds.hpp"
#include "cli/src/native/recording/cursor_overlay.js.hpp"

namespace corvane::recording {

using boost::asio::awaitable;

// Session `abc` gives `corvane-recording-abc`. The script is installed under this name and later
// evaluations look it up by the stored copy, so a different name would miss the script's globals.
std::string cursor_world_name(const std::string& session_id) { return "corvane-recording-" + session_id; }

namespace {

constexpr auto kRemoveLimit = std::chrono::seconds(2);  // also of each step that follows the pointer

// Installs in each listed session not yet in the map; the caller holds the
// map's mutex.
awaitable<Result<void>> install_locked(std::shared_ptr<cdp::CdpClient> client, CursorOverlays& overlays,
                                       std::vector<std::string> session_ids) {
  // The first failure ends the loop, but sessions already done stay in the map. With A, B, C and a
  // failure on B, A remains installed and a second call skips it and resumes at B.
  for (const std::string& session : session_ids) {
    if (overlays.installed.contains(session)) continue;
    auto enabling = client->send_command_no_params("Page.enable", session);
    if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
    std::string world = cursor_world_name(session);
    // `runImmediately` also runs the script in documents that are already loaded; without it the
    // overlay would appear only after the next navigation.
    Json params{{"source", std::string(page_js::cursor_overlay)}, {"worldName", world}, {"runImmediately", true}};
    auto adding = client->send_command("Page.addScriptToEvaluateOnNewDocument", std::move(params), session);
    auto added = co_await std::move(adding);
    if (!added) co_return fail(std::move(added.error()));
    const Json* identifier = json::member(*added, "identifier");
    if (!identifier || !identifier->is_string()) co_return fail("Cursor script returned no identifier");
    overlays.installed.emplace(session, CursorOverlay{identifier->get<std::string>(), std::move(world)});
  }
  co_return Result<void>{};
}

// Evaluates `expression` in the overlay's world of each frame of the session
// (depth first from the main frame; only the main frame with `main_only`).
// The main frame's value; null when it gave none.
awaitable<Json> run_in_overlay_worlds(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      std::string world_name, std::string expression, bool main_only) {
  // Stays null when the frame tree can't be read, the main frame has no context, or the expression
  // yields `undefined`, which the protocol returns without a value.
  Json main_value;
  auto reading = client->send_command_no_params("Page.getFrameTree", session_id);
  auto tree = co_await std::move(reading);
  if (!tree) co_return main_value;
  std::vector<const Json*> stack;
  if (const Json* root = json::member(*tree, "frameTree")) stack.push_back(root);
  // `main` is true for the first node only, even when that pass ends in `continue`. The stack
  // points into `tree`, which must outlive the loop. For a root with children A and B the order is
  // root, B and its descendants, then A.
  for (bool main = true; !stack.empty(); main = false) {
    const Json* node = stack.back();
    stack.pop_back();
    // Children are pushed before the frame itself is checked, so a frame without an id or context
    // doesn't keep its descendants from being visited.
    if (const Json* children = json::member(*node, "childFrames"); children && children->is_array() && !main_only)
      for (const Json& child : *children) stack.push_back(&child);
    const Json* frame = json::member(*node, "frame");
    const Json* frame_id = frame ? json::member(*frame, "id") : nullptr;
    if (!frame_id || !frame_id->is_string()) continue;
    auto creating = cdp::isolated_world_context(*client, session_id, frame_id->get<std::string>(), world_name, false);
    auto context = co_await std::move(creating);
    if (!context) continue;
    Json evaluation{{"contextId", *context}, {"expression", expression}, {"returnByValue", true}};
    auto evaluating = client->send_command("Runtime.evaluate", std::move(evaluation), session_id);
    auto evaluated = co_await std::move(evaluating);
    if (main && evaluated)
      if (const Json* result = json::member(*evaluated, "result"))
        if (const Json* value = json::member(*result, "value")) main_value = *value;
  }
  co_return main_value;
}

}  // namespace

// The guard lives until the awaited install completes, so overlapping calls take turns and the
// later one finds the sessions already in the map instead of adding the script twice.
awaitable<Result<void>> ensure_cursor_overlays(std::shared_ptr<cdp::CdpClient> client, SharedCursorOverlays overlays,
                                               std::vector<std::string> session_ids) {
  auto locking = overlays->mutex.lock();
  auto guard = co_await std::move(locking);
  auto installing = install_locked(std::move(client), *overlays, std::move(session_ids));
  co_return co_await std::move(installing);
}

awaitable<Result<void>> ensure_cursor_overlays_beside(std::shared_ptr<cdp::CdpClient> client,
                                                      SharedCursorOverlays overlays,
                                                      std::vector<std::string> session_ids,
                                                      std::string recorder_session) {
  auto locking = overlays->mutex.lock();
  auto guard = co_await std::move(locking);
  // Checked under the same lock as the install, so a removal can't slip in between. Once the map
  // has been emptied, a late call succeeds without installing anything.
  if (!overlays->installed.contains(recorder_session)) co_return Result<void>{};
  auto installing = install_locked(std::move(client), *overlays, std::move(session_ids));
  co_return co_await std::move(installing);
}

awaitable<void> remove_cursor_overlays(std::shared_ptr<cdp::CdpClient> client, SharedCursorOverlays overlays) {
  std::map<std::string, CursorOverlay> taken;
  {
    auto locking = overlays->mutex.lock();
    auto guard = co_await std::move(locking);
    // Emptying the map under the lock claims the overlays for this call; a concurrent second
    // removal finds nothing to do, and the slow browser work below doesn't block other users of
    // the mutex.
    taken = std::exchange(overlays->installed, {});
  }
  // Sessions are removed one after another, each with its own limit, so three unresponsive ones
  // can take about six seconds.
  for (auto& [session, overlay] : taken) {
    auto removing = remove_cursor_overlay(client, session, std::move(overlay));
    auto limited = browser::finishes_within(std::move(removing), kRemoveLimit);
    co_await std::move(limited);
  }
}

awaitable<void> remove_cursor_overlay(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                      CursorOverlay overlay) {
  Json removal{{"identifier", overlay.identifier}};
  // Unregistering comes before the cleanup: in the other order, a document loaded in between would
  // get a fresh overlay that nothing cleans up. Its result is ignored so that the cleanup is still
  // tried.
  auto removing = client->send_command("Page.removeScriptToEvaluateOnNewDocument", std::move(removal), session_id);
  (void)co_await std::move(removing);
  auto cleaning = run_in_overlay_worlds(client, session_id, overlay.world_name,
                                        "globalThis.__corvaneRecordingCursorCleanup?.()", false);
  (void)co_await std::move(cleaning);
}

awaitable<void> follow_pointer(std::shared_ptr<cdp::CdpClient> client, SharedCursorOverlays overlays,
                               std::string session, std::string recorder_session, double x, double y) {
  std::string page_world;
  {
    auto locking = overlays->mutex.lock();
    auto guard = co_await std::move(locking);
    auto page = overlays->installed.find(recorder_session);
    if (page == overlays->installed.end()) co_return;
    // The page's point with no frame overlay beside the page's: nothing to hide.
    if (session == recorder_session && overlays->installed.size() < 2) co_return;
    // Copied because the lock is released before the page is asked, and the map entry may be gone
    // by then.
    page_world = page->second.world_name;
  }
  if (session == recorder_session) {
    // Only an explicit `true` keeps the session. A timeout, a null from a failed evaluation, or a
    // page without the function all count as not owning the point.
    auto asking = browser::with_time_limit(
        run_in_overlay_worlds(client, recorder_session, page_world,
                              fmt::format("globalThis.__corvaneRecordingCursorOwns?.({}, {}) === true", x, y), true),
        kRemoveLimit);
    // A frame's point: the page's overlay has hidden its pointer, the
    // frame's shows it.
    if (co_await std::move(asking) != std::optional<Json>(Json(true))) session.clear();
  }
  // The other overlays hide their pointers: every overlay for a frame
  // without one of its own, which cannot show the pointer, and whose point
  // is not the page's.
  std::vector<std::pair<std::string, CursorOverlay>> others;
  {
    auto locking = overlays->mutex.lock();
    auto guard = co_await std::move(locking);
    // Repeated moves within one session stop here, so the hide calls go out only when the pointer
    // changes session. With overlays P and F, moving from P to F hides P once.
    if (overlays->pointer_in == session) co_return;
    overlays->pointer_in = session;
    // The unknown owner has already been stored, so the next move with a known session differs
    // from it and hides the others again.
    if (session.empty()) co_return;
    for (const auto& [id, overlay] : overlays->installed)
      if (id != session) others.emplace_back(id, overlay);
  }
  // Works on copies with the mutex released. Each hide has its own limit and its outcome is
  // ignored, so one stuck session delays the rest but doesn't stop them.
  for (auto& [id, overlay] : others) {
    auto hiding = run_in_overlay_worlds(client, id, overlay.world_name, "globalThis.__corvaneRecordingCursorHide?.()",
                                        false);
    auto limited = browser::with_time_limit(std::move(hiding), kRemoveLimit);
    co_await std::move(limited);
  }
}

}  // namespace corvane::recording

/*
 * Resolves an element to a point in its own session, sends mouse events there one at a time, and
 * reports the point in page coordinates. Clicking and hovering share one resolution step and one
 * dispatch step, which leaves the race between reply and dialog to send_or_dialog. Each event's
 * result is checked before the next is built, so a failure or a dialog ends the sequence. No
 * pointer state is kept here; the caller gets what it needs in the result.
 */
#include "cli/src/native/interaction/pointer.hpp"

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

namespace {

// The element's centre, its session and that session's offset in the page.
struct Located {
  element::ClickPoint point;
  // Horizontal part first, vertical part second; added to the local point it gives the page point.
  std::pair<double, double> offset;
};

awaitable<Result<Located>> locate(const std::shared_ptr<cdp::CdpClient>& client, const std::string& page_session_id,
                                  const snapshot::RefMap& ref_map, std::string target,
                                  const element::IframeSessions& iframe_sessions) {
  auto resolving =
      element::resolve_element_center(client, ref_map, page_session_id, iframe_sessions, std::move(target));
  auto point = co_await std::move(resolving);
  if (!point) co_return fail(std::move(point.error()));
  // Has to follow the resolution, because the offset belongs to the session that the resolved
  // point names, which may differ from the page's.
  auto measuring = element::session_viewport_offset(client, page_session_id, point->session_id, iframe_sessions);
  auto offset = co_await std::move(measuring);
  if (!offset) co_return fail(std::move(offset.error()));
  co_return Located{std::move(*point), *offset};
}

// An event of that type at the point, nothing else set.
cdp::DispatchMouseEventParams event_at(std::string type, const element::ClickPoint& point) {
  cdp::DispatchMouseEventParams params;
  params.type = std::move(type);
  params.x = point.x;
  params.y = point.y;
  return params;
}

// The bit for the `buttons` field, which holds the set of buttons that are down, while `button`
// names the one that changed.
std::int32_t press_mask(std::string_view button) {
  if (button == "right") return 2;
  if (button == "middle") return 4;
  return 1;
}

}  // namespace

// Only converts the parameters and returns the awaitable of the JSON overload, so both forms run
// the same race.
awaitable<Result<bool>> dispatch_mouse_or_dialog(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                 cdp::DispatchMouseEventParams params,
                                                 std::vector<std::string> dialog_sessions) {
  return dispatch_mouse_or_dialog(std::move(client), std::move(session_id), json::to_json(params),
                                  std::move(dialog_sessions));
}

awaitable<Result<bool>> dispatch_mouse_or_dialog(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                 json::Json params, std::vector<std::string> dialog_sessions) {
  return send_or_dialog(std::move(client), std::move(session_id), InputEvent{"Input.dispatchMouseEvent",
                                                                             std::move(params)},
                        std::move(dialog_sessions));
}

// The map and the iframe sessions are held by reference across every suspension, so the caller
// must keep them alive until the click has finished.
awaitable<Result<ClickOutcome>> click(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                      const snapshot::RefMap& ref_map, std::string target, std::string button,
                                      std::int32_t click_count, const element::IframeSessions& iframe_sessions) {
  auto locating = locate(client, page_session_id, ref_map, std::move(target), iframe_sessions);
  auto located = co_await std::move(locating);
  if (!located) co_return fail(std::move(located.error()));
  const auto& [point, offset] = *located;
  ClickOutcome outcome;
  outcome.session_id = point.session_id;
  // Filled in before any event goes out, so an outcome cut short by a dialog still has its
  // position. A local point (40, 12) in a frame at offset (100, 200) gives (140, 212).
  outcome.page_x = point.x + offset.first;
  outcome.page_y = point.y + offset.second;
  std::vector<std::string> watched{point.session_id, page_session_id};

  auto move = event_at("mouseMoved", point);
  auto moving = dispatch_mouse_or_dialog(client, point.session_id, std::move(move), watched);
  auto moved = co_await std::move(moving);
  if (!moved) co_return fail(std::move(moved.error()));
  // Nothing is held down yet, so the outcome carries no release and `pressed` stays false.
  if (*moved) {
    outcome.dialog_opened = true;
    co_return outcome;
  }

  auto press = event_at("mousePressed", point);
  press.button = button;
  press.buttons = press_mask(button);
  press.clickCount = click_count;
  auto pressing = dispatch_mouse_or_dialog(client, point.session_id, std::move(press), watched);
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return fail(std::move(pressed.error()));
  // Set before the dialog check: a dialog that beat the reply still means the press was sent, and
  // its release is then owed.
  outcome.pressed = true;
  if (*pressed) {
    outcome.dialog_opened = true;
    // Keeps the local point, not the page point, because the release goes to the same frame
    // session as the press. The empty event marks it as a mouse release.
    outcome.release = PendingRelease{point.session_id, button, point.x, point.y, std::nullopt};
    co_return outcome;
  }

  auto release = event_at("mouseReleased", point);
  release.button = std::move(button);
  // The mask describes the state after the event, when the button of this click is up again.
  release.buttons = 0;
  // Repeats the count of the press, so that both halves belong to the same click of a series, such
  // as 2 for the second.
  release.clickCount = click_count;
  auto releasing = dispatch_mouse_or_dialog(client, point.session_id, std::move(release), std::move(watched));
  auto released = co_await std::move(releasing);
  if (!released) co_return fail(std::move(released.error()));
  // A dialog here owes nothing, since the release has already been sent; `release` stays empty.
  outcome.dialog_opened = *released;
  co_return outcome;
}

// Holds the map and the iframe sessions by reference too, so they must outlive the await.
awaitable<Result<PagePoint>> hover(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                   const snapshot::RefMap& ref_map, std::string target,
                                   const element::IframeSessions& iframe_sessions) {
  auto locating = locate(client, page_session_id, ref_map, std::move(target), iframe_sessions);
  auto located = co_await std::move(locating);
  if (!located) co_return fail(std::move(located.error()));
  const auto& [point, offset] = *located;
  std::vector<std::string> watched{point.session_id, page_session_id};
  auto move = event_at("mouseMoved", point);
  auto moving = dispatch_mouse_or_dialog(client, point.session_id, std::move(move), std::move(watched));
  auto moved = co_await std::move(moving);
  if (!moved) co_return fail(std::move(moved.error()));
  // The point is returned even when a dialog came first, with the flag set, since the move had
  // been sent by then. The events use the local point; only this result is in page coordinates.
  co_return PagePoint{point.x + offset.first, point.y + offset.second, point.session_id, *moved};
}

}  // namespace corvane::interaction

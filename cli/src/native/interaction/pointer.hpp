#pragma once
// The mouse under every pointer command: the session's pointer, the release a
// press owes when a JavaScript dialog cut it short, and the element
// operations (click, hover) that resolve an element and dispatch mouse events
// to the protocol session that owns its frame.
//
// Coordinates are CSS pixels, never rounded. "Local" points are in the
// viewport of the element's own session; "page" points in the top page's
// viewport (local point plus that session's viewport offset).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::interaction {

// Where the session's mouse is (page coordinates) and which buttons it holds
// (1 left, 2 right, 4 middle, 8 back, 16 forward).
struct PointerState {
  double x = 0;
  double y = 0;
  std::uint32_t buttons = 0;

  bool operator==(const PointerState&) const = default;
};

// One input command: an "Input.*" method and its parameters.
struct InputEvent {
  std::string method;
  json::Json params;

  bool operator==(const InputEvent&) const = default;
};

// The release a press still owes because a dialog opened between its press
// and its release; sent by the dialog command once the dialog is answered. A
// browser drops the input events it gets while a dialog is showing, so the
// release cannot go before.
struct PendingRelease {
  std::string session_id;  // the protocol session that received the press
  std::string button;
  double x = 0;  // local point of the press in that session
  double y = 0;
  // Instead of a mouse release: the event that ends a key press (its keyUp)
  // or a touch (its touchEnd), sent as it stands.
  std::optional<InputEvent> event;

  bool operator==(const PendingRelease&) const = default;
};

// How keys, text or a touch ended: whether a JavaScript dialog opened before
// the last answer (nothing is sent after it), and the event owed when the
// dialog came while a key or finger was down (the caller keeps it for the
// dialog command).
struct InputOutcome {
  bool dialog_opened = false;
  std::optional<PendingRelease> owed;
};

struct ClickOutcome {
  std::optional<PendingRelease> release;  // only when a dialog opened after the press
  std::string session_id;  // the frame session the events went to
  double page_x = 0;
  double page_y = 0;
  bool dialog_opened = false;
  bool pressed = false;  // the press was dispatched
};

// A page point to hover: where the caller moves its pointer.
struct PagePoint {
  double x = 0;
  double y = 0;
  std::string session_id;  // the frame session the move went to
  bool dialog_opened = false;  // the move opened a JavaScript dialog
};

// Sends one "Input.dispatchMouseEvent" on `session_id` and waits for its reply
// or for a JavaScript dialog of one of `dialog_sessions` (an event without a
// session counts too), whichever comes first: true when the dialog came first
// (the reply is then abandoned), false when the browser answered, or the
// protocol failure.
boost::asio::awaitable<Result<bool>> dispatch_mouse_or_dialog(std::shared_ptr<cdp::CdpClient> client,
                                                              std::string session_id,
                                                              cdp::DispatchMouseEventParams params,
                                                              std::vector<std::string> dialog_sessions);
// The same with the event's parameters as a plain JSON object.
boost::asio::awaitable<Result<bool>> dispatch_mouse_or_dialog(std::shared_ptr<cdp::CdpClient> client,
                                                              std::string session_id, json::Json params,
                                                              std::vector<std::string> dialog_sessions);

// Clicks the centre of the element named by a reference or selector:
// mouseMoved, mousePressed, mouseReleased with `click_count`, each raced
// against a dialog of the element's session or the page's. The press mask is
// 2 for "right", 4 for "middle", 1 for any other button. Does not touch any
// pointer state. Fails with the element resolution's, the viewport offset's or
// the protocol's message; after a failed event no further event is sent.
boost::asio::awaitable<Result<ClickOutcome>> click(std::shared_ptr<cdp::CdpClient> client,
                                                   std::string page_session_id, const snapshot::RefMap& ref_map,
                                                   std::string target, std::string button, std::int32_t click_count,
                                                   const element::IframeSessions& iframe_sessions);

// One mouseMoved onto the element's centre; its page point. A dialog that the
// move opens ends the wait (`dialog_opened`). The caller stores the point.
boost::asio::awaitable<Result<PagePoint>> hover(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                                const snapshot::RefMap& ref_map, std::string target,
                                                const element::IframeSessions& iframe_sessions);

}  // namespace corvane::interaction

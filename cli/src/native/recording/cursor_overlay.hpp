#pragma once
// The recorded cursor: an overlay script, installed in every protocol session
// of the recorded page in an isolated world of its own, that draws the mouse
// pointer and click ripples into the page so that the screencast shows them.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::recording {

// "corvane-recording-{session id}".
std::string cursor_world_name(const std::string& session_id);

// Installs the overlay in each listed session not yet in the map; the first
// failure's message ("Cursor script returned no identifier", or the
// client's). Sessions done before a failure stay in the map.
boost::asio::awaitable<Result<void>> ensure_cursor_overlays(std::shared_ptr<cdp::CdpClient> client,
                                                            SharedCursorOverlays overlays,
                                                            std::vector<std::string> session_ids);

// The same for sessions that join a running capture (frames attached while
// it records): installs only while `recorder_session`, the capture's own,
// is in the map, so nothing is installed once the capture has removed its
// overlays and nobody would remove it again.
boost::asio::awaitable<Result<void>> ensure_cursor_overlays_beside(std::shared_ptr<cdp::CdpClient> client,
                                                                   SharedCursorOverlays overlays,
                                                                   std::vector<std::string> session_ids,
                                                                   std::string recorder_session);

// Only the document under the pointer shows it: after a pointer event went
// to `session` (a frame session, or the page's, whose overlay is the
// capture's `recorder_session`) at `x`, `y` of that session's viewport, the
// other overlays hide theirs; all of them for a frame without an overlay of
// its own. A frame of another process gets no "pointerout" when the pointer
// leaves it, nor does its parent when the pointer enters it. For the page's
// session the page's overlay tells whether the point is the top document's
// or a frame's.
boost::asio::awaitable<void> follow_pointer(std::shared_ptr<cdp::CdpClient> client, SharedCursorOverlays overlays,
                                            std::string session, std::string recorder_session, double x, double y);

// Takes every overlay out of the map and removes each, 2 seconds at most
// apiece; never fails.
boost::asio::awaitable<void> remove_cursor_overlays(std::shared_ptr<cdp::CdpClient> client,
                                                    SharedCursorOverlays overlays);

// Removes one overlay: its new-document script, then the overlay in every
// frame of the session through the world's cleanup function.
boost::asio::awaitable<void> remove_cursor_overlay(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                   CursorOverlay overlay);

}  // namespace corvane::recording

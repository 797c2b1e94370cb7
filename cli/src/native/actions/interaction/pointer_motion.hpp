#pragma once
// Mouse events built from the session's pointer, and pointer travel in
// instant, smooth or human-like steps. Every step is raced against a
// JavaScript dialog, so a dialog that a move opens ends the travel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/interaction/pointer.hpp"
#include "cli/src/native/recording/cursor_history.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::actions {

using interaction::PointerState;
using Point = std::pair<double, double>;

// "left" 1, "right" 2, "middle" 4, "back" 8, "forward" 16 (case-sensitive);
// any other name 0.
std::uint32_t mouse_button_mask(std::string_view button);

// What a mouse event sets; the rest comes from the pointer.
struct MouseEventFields {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> delta_x;
  std::optional<double> delta_y;
  std::optional<std::string> button;
  std::optional<std::uint32_t> buttons;
  std::optional<std::int32_t> click_count;
  std::optional<std::int32_t> modifiers;
};

// One event: at the pointer unless x/y are given; with the given mask, else
// the pointer's with the button's bit set by a press ("left" without a name)
// and cleared by a release (without a name the held button first in the
// order left, right, middle, back, forward, which the event then names);
// `button` named, else derived from the mask ("none" when empty). The
// pointer takes the event's position and mask.
cdp::DispatchMouseEventParams build_mouse_event_params(PointerState& pointer, std::string type,
                                                       MouseEventFields fields);

// Move events of a stepped travel, 1 to 240: explicit steps when given, else
// ceil(distance / 12) within 1..60, in human mode at least ceil(duration / 16).
std::uint64_t interpolated_mouse_steps(std::uint64_t duration_ms, std::optional<std::uint64_t> steps, bool human,
                                       double distance);

// The sideways bow of a human path of that length, drawn from the seed:
// within ±min(0.08 × distance, 36).
double human_bow(std::uint64_t seed, double distance);

struct MouseMove {
  Point target;  // in the receiving session's viewport
  std::optional<std::uint64_t> steps;
  std::uint64_t duration_ms = 0;  // 0: unpaced (human: chosen from the distance)
  std::uint64_t seed = 0;
  Point offset{0, 0};  // the session's viewport in the page
  std::uint32_t held_buttons = 0;
  bool human = false;
};

// The points of a travel from `start` (local), the last exactly on the
// target, and the duration they are paced over.
struct MousePath {
  std::vector<Point> points;
  std::uint64_t duration_ms = 0;
};
MousePath plan_mouse_path(Point start, const MouseMove& move);

// Travels from the pointer to the target on `session_id`, one mouseMoved per
// point carrying the held buttons; the pointer follows step by step and each
// step goes to the cursor history. A paced travel sends each step at its
// time on the clock (start + duration × i / n) and ends with the duration;
// a step whose time passed while an earlier reply was awaited is left out,
// the last one never. True when a dialog of `dialog_sessions`
// opened (the travel stops there), false when it arrived; or the protocol
// failure of the step that failed.
boost::asio::awaitable<Result<bool>> move_mouse_interpolated(std::shared_ptr<cdp::CdpClient> client,
                                                             std::string session_id,
                                                             std::vector<std::string> dialog_sessions,
                                                             PointerState& pointer, recording::SharedCursor& cursor,
                                                             MouseMove move);

// The pointer goes to the click's page point, holding the left button while
// a release is owed; the history gets (point, 0), (point, 1) if pressed, and
// (point, 0) unless a release is owed.
void record_click_animation(const interaction::ClickOutcome& outcome, PointerState& pointer,
                            recording::SharedCursor& cursor);

}  // namespace corvane::actions

#include "cli/src/native/actions/interaction/pointer_motion.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr std::uint64_t kMaxSteps = 240;

std::string button_of_mask(std::uint32_t mask) {
  if (mask & 1) return "left";
  if (mask & 2) return "right";
  if (mask & 4) return "middle";
  if (mask & 8) return "back";
  if (mask & 16) return "forward";
  return "none";
}

// The step to send after `sent`: the next one, or a later one whose time has
// already come; the last one once the time is up.
std::size_t next_paced_step(std::size_t sent, std::size_t count, std::chrono::nanoseconds elapsed,
                            std::chrono::nanoseconds total) {
  if (total.count() <= 0 || elapsed >= total) return count - 1;
  const auto due = static_cast<std::size_t>(elapsed.count() * static_cast<std::int64_t>(count) / total.count());
  return std::min(std::max(sent + 1, due), count - 1);
}

}  // namespace

std::uint32_t mouse_button_mask(std::string_view button) {
  if (button == "left") return 1;
  if (button == "right") return 2;
  if (button == "middle") return 4;
  if (button == "back") return 8;
  if (button == "forward") return 16;
  return 0;
}

cdp::DispatchMouseEventParams build_mouse_event_params(PointerState& pointer, std::string type,
                                                       MouseEventFields fields) {
  cdp::DispatchMouseEventParams params;
  params.x = fields.x.value_or(pointer.x);
  params.y = fields.y.value_or(pointer.y);
  pointer.x = params.x;
  pointer.y = params.y;
  std::uint32_t mask = pointer.buttons;
  if (fields.buttons) {
    mask = *fields.buttons;
  } else if (type == "mousePressed") {
    mask |= mouse_button_mask(fields.button.value_or("left"));
  } else if (type == "mouseReleased") {
    // An unnamed release lets go of the button that is down.
    if (!fields.button && mask != 0) fields.button = button_of_mask(mask);
    mask &= ~mouse_button_mask(fields.button.value_or("left"));
  }
  pointer.buttons = mask;
  params.button = fields.button ? std::move(*fields.button) : button_of_mask(mask);
  params.buttons = static_cast<std::int32_t>(mask);
  params.clickCount = fields.click_count;
  params.deltaX = fields.delta_x;
  params.deltaY = fields.delta_y;
  params.modifiers = fields.modifiers;
  params.type = std::move(type);
  return params;
}

std::uint64_t interpolated_mouse_steps(std::uint64_t duration_ms, std::optional<std::uint64_t> steps, bool human,
                                       double distance) {
  if (steps) return std::clamp<std::uint64_t>(*steps, 1, kMaxSteps);
  double by_distance = std::ceil(distance / 12);
  std::uint64_t n = by_distance > 0 ? static_cast<std::uint64_t>(std::min(by_distance, 60.0)) : 0;
  n = std::clamp<std::uint64_t>(n, 1, 60);
  if (human && duration_ms > 0) n = std::max<std::uint64_t>(n, duration_ms / 16 + (duration_ms % 16 != 0));
  return std::clamp<std::uint64_t>(n, 1, kMaxSteps);
}

double human_bow(std::uint64_t seed, double distance) {
  std::uint64_t next = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  double u = static_cast<double>(next >> 11) * 0x1.0p-53;
  return (2 * u - 1) * std::min(0.08 * distance, 36.0);
}

MousePath plan_mouse_path(Point start, const MouseMove& move) {
  double dx = move.target.first - start.first;
  double dy = move.target.second - start.second;
  double d = std::hypot(dx, dy);
  MousePath path;
  path.duration_ms = move.duration_ms;
  if (move.human && path.duration_ms == 0)
    path.duration_ms = static_cast<std::uint64_t>(std::clamp(0.35 * d + 80, 100.0, 700.0));
  std::uint64_t n = interpolated_mouse_steps(path.duration_ms, move.steps, move.human, d);
  double bow = move.human && d > 0 ? human_bow(move.seed, d) : 0;
  Point normal = d > 0 ? Point{-dy / d, dx / d} : Point{0, 0};
  path.points.reserve(n);
  for (std::uint64_t i = 1; i <= n; ++i) {
    if (i == n) {
      path.points.push_back(move.target);
      break;
    }
    double t = static_cast<double>(i) / static_cast<double>(n);
    double eased = t * t * (3 - 2 * t);
    double side = (1 - t) * 4 * t * bow;
    path.points.emplace_back(start.first + eased * dx + side * normal.first,
                             start.second + eased * dy + side * normal.second);
  }
  return path;
}

awaitable<Result<bool>> move_mouse_interpolated(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                std::vector<std::string> dialog_sessions, PointerState& pointer,
                                                recording::SharedCursor& cursor, MouseMove move) {
  Point start{pointer.x - move.offset.first, pointer.y - move.offset.second};
  MousePath path = plan_mouse_path(start, move);
  const auto began = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds total = std::chrono::milliseconds(path.duration_ms);
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  const auto n = path.points.size();
  for (std::size_t i = 0; i < n;) {
    const auto& [x, y] = path.points[i];
    MouseEventFields fields;
    fields.x = x;
    fields.y = y;
    fields.buttons = move.held_buttons;
    auto params = build_mouse_event_params(pointer, "mouseMoved", std::move(fields));
    auto sending = interaction::dispatch_mouse_or_dialog(client, session_id, std::move(params), dialog_sessions);
    auto sent = co_await std::move(sending);
    if (!sent) co_return fail(std::move(sent.error()));
    pointer.x = x + move.offset.first;
    pointer.y = y + move.offset.second;
    recording::record_cursor(cursor, pointer.x, pointer.y, move.held_buttons);
    if (*sent) co_return true;
    if (path.duration_ms == 0) {
      ++i;
      continue;
    }
    if (i + 1 == n) {
      pause.expires_at(began + total);
      co_await pause.async_wait(boost::asio::use_awaitable);
      break;
    }
    // The clock, not the round trips, sets the pace: a step whose time
    // passed while a reply was awaited is left out.
    const auto next = next_paced_step(i, n, std::chrono::steady_clock::now() - began, total);
    pause.expires_at(began + total * static_cast<std::int64_t>(next) / static_cast<std::int64_t>(n));
    co_await pause.async_wait(boost::asio::use_awaitable);
    i = next;
  }
  co_return false;
}

void record_click_animation(const interaction::ClickOutcome& outcome, PointerState& pointer,
                            recording::SharedCursor& cursor) {
  pointer.x = outcome.page_x;
  pointer.y = outcome.page_y;
  pointer.buttons = outcome.release ? 1 : 0;
  std::lock_guard lock(cursor.mutex);
  if (!cursor.history.enabled) return;
  cursor.history.record(pointer.x, pointer.y, 0);
  if (outcome.pressed) cursor.history.record(pointer.x, pointer.y, 1);
  if (!outcome.release) cursor.history.record(pointer.x, pointer.y, 0);
}

}  // namespace corvane::actions

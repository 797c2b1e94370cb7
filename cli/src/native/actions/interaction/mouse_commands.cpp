#include "cli/src/native/actions/interaction/mouse_commands.hpp"

#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/interaction/pointer_motion.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::actions {

using boost::asio::awaitable;
using json::text_member;

namespace {

std::string text_or(const Json& command, std::string_view key, std::string_view fallback) {
  const std::string* text = text_member(command, key);
  return text ? *text : std::string(fallback);
}

Json with_dialog(Json data, bool dialog_opened) {
  if (dialog_opened) data["dialogOpened"] = true;
  return data;
}

// Sends one event on the page session, watching the page for a dialog.
template <class Params>
awaitable<Result<bool>> send_on_page(DaemonState& state, const std::string& page, Params params) {
  std::pair<double, double> at;
  if constexpr (std::is_same_v<Params, Json>)
    at = {params.value("x", 0.0), params.value("y", 0.0)};
  else
    at = {params.x, params.y};
  std::vector<std::string> watched{page};
  auto sending = interaction::dispatch_mouse_or_dialog(state.browser->client, page, std::move(params),
                                                       std::move(watched));
  auto sent = co_await std::move(sending);
  if (sent && !*sent) co_await state.follow_recorded_pointer(page, at.first, at.second);
  co_return sent;
}

// A press or release of the pointer's own, recorded once it was sent.
awaitable<Result<bool>> send_from_pointer(DaemonState& state, const std::string& page,
                                          cdp::DispatchMouseEventParams params) {
  auto sending = send_on_page(state, page, std::move(params));
  auto sent = co_await std::move(sending);
  if (sent) recording::record_cursor(*state.cursor_history, state.pointer.x, state.pointer.y, state.pointer.buttons);
  co_return sent;
}

awaitable<Result<Json>> press_or_release(DaemonState& state, const Json& command, std::string type,
                                         std::string_view answer) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  MouseEventFields fields;
  fields.button = text_or(command, "button", "left");
  fields.click_count = 1;
  auto params = build_mouse_event_params(state.pointer, std::move(type), std::move(fields));
  auto sending = send_from_pointer(state, *session, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return with_dialog(Json{{answer, true}}, *sent);
}

cdp::DispatchMouseEventParams left_button_event(std::string type, double x, double y, std::int32_t buttons) {
  cdp::DispatchMouseEventParams params;
  params.type = std::move(type);
  params.x = x;
  params.y = y;
  params.button = "left";
  params.buttons = buttons;
  params.clickCount = 1;
  return params;
}

}  // namespace

awaitable<Result<Json>> handle_mouse(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  std::string type = text_or(command, "eventType", "mouseMoved");
  const double x = number_key(command, "x").value_or(0);
  const double y = number_key(command, "y").value_or(0);
  Json params{{"type", type},
              {"x", x},
              {"y", y},
              {"button", text_or(command, "button", "none")},
              {"clickCount", signed_key(command, "clickCount").value_or(0)}};
  auto sending = send_on_page(state, *session, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  recording::record_cursor(*state.cursor_history, x, y, type == "mousePressed" ? 1 : 0);
  co_return with_dialog(Json{{"dispatched", std::move(type)}}, *sent);
}

awaitable<Result<Json>> handle_input_mouse(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  std::string type = text_or(command, "type", "mouseMoved");
  MouseEventFields fields;
  fields.x = number_key(command, "x");
  fields.y = number_key(command, "y");
  fields.delta_x = number_key(command, "deltaX");
  fields.delta_y = number_key(command, "deltaY");
  fields.click_count = low_bits_key(command, "clickCount");
  fields.modifiers = low_bits_key(command, "modifiers");
  if (const std::string* button = text_member(command, "button")) fields.button = *button;
  if (auto buttons = low_bits_key(command, "buttons")) fields.buttons = static_cast<std::uint32_t>(*buttons);
  auto params = build_mouse_event_params(state.pointer, type, std::move(fields));
  auto sending = send_from_pointer(state, *session, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return with_dialog(Json{{"dispatched", std::move(type)}}, *sent);
}

awaitable<Result<Json>> handle_mousemove(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const double x = number_key(command, "x").value_or(0);
  const double y = number_key(command, "y").value_or(0);
  const std::string mode = text_or(command, "inputMode", state.default_input_mode);
  MouseMove move;
  move.target = {x, y};
  move.steps = whole_key(command, "steps");
  move.duration_ms = whole_key(command, "duration").value_or(0);
  move.seed = whole_key(command, "seed").value_or(0);
  move.held_buttons = state.pointer.buttons;
  move.human = mode == "human";
  if (mode == "instant" && move.duration_ms == 0 && !move.steps) move.steps = 1;
  std::vector<std::string> watched{*session};
  auto moving = move_mouse_interpolated(state.browser->client, *session, std::move(watched), state.pointer,
                                        *state.cursor_history, move);
  auto moved = co_await std::move(moving);
  if (!moved) co_return fail(std::move(moved.error()));
  if (!*moved) co_await state.follow_recorded_pointer(*session, x, y);
  co_return with_dialog(Json{{"moved", true}, {"x", x}, {"y", y}}, *moved);
}

awaitable<Result<Json>> handle_mousedown(DaemonState& state, const Json& command) {
  return press_or_release(state, command, "mousePressed", "pressed");
}

awaitable<Result<Json>> handle_mouseup(DaemonState& state, const Json& command) {
  return press_or_release(state, command, "mouseReleased", "released");
}

awaitable<Result<Json>> handle_wheel(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const double delta_x = number_key(command, "deltaX").value_or(0);
  const double delta_y = number_key(command, "deltaY").value_or(0);
  Json params{{"type", "mouseWheel"},
              {"x", number_key(command, "x").value_or(0)},
              {"y", number_key(command, "y").value_or(0)},
              {"deltaX", delta_x},
              {"deltaY", delta_y}};
  auto sending = send_on_page(state, *session, std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return with_dialog(Json{{"scrolled", true}, {"deltaX", delta_x}, {"deltaY", delta_y}}, *sent);
}

awaitable<Result<Json>> handle_drag(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  const std::string* source_text = text_member(command, "source");
  if (!source_text) co_return fail("Missing 'source' parameter");
  const std::string* target_text = text_member(command, "target");
  if (!target_text) co_return fail("Missing 'target' parameter");
  const std::string& page = *session;
  auto client = state.browser->client;

  auto resolving_source = element::resolve_element_center(client, state.ref_map, page, state.iframe_sessions,
                                                          *source_text);
  auto source = co_await std::move(resolving_source);
  if (!source) co_return fail(std::move(source.error()));
  auto resolving_target = element::resolve_element_center(client, state.ref_map, page, state.iframe_sessions,
                                                          *target_text);
  auto target = co_await std::move(resolving_target);
  if (!target) co_return fail(std::move(target.error()));
  const bool human = text_or(command, "inputMode", state.default_input_mode) == "human";
  const std::uint64_t seed = whole_key(command, "seed").value_or(0);
  auto measuring_source = element::session_viewport_offset(client, page, source->session_id, state.iframe_sessions);
  auto source_offset = co_await std::move(measuring_source);
  if (!source_offset) co_return fail(std::move(source_offset.error()));
  auto measuring_target = element::session_viewport_offset(client, page, target->session_id, state.iframe_sessions);
  auto target_offset = co_await std::move(measuring_target);
  if (!target_offset) co_return fail(std::move(target_offset.error()));

  Json data{{"dragged", true}, {"source", *source_text}, {"target", *target_text}};
  std::vector<std::string> watched{source->session_id, target->session_id, page};
  auto& cursor = *state.cursor_history;
  auto release_owed_at = [&](const element::ClickPoint& end, double x, double y) {
    state.pending_release = PendingRelease{end.session_id, "left", x, y, std::nullopt};
  };

  MouseMove to_source;
  to_source.target = {source->x, source->y};
  if (!human) to_source.steps = 1;
  to_source.seed = seed;
  to_source.offset = *source_offset;
  to_source.human = human;
  auto approaching = move_mouse_interpolated(client, source->session_id, watched, state.pointer, cursor, to_source);
  auto approached = co_await std::move(approaching);
  if (!approached) co_return fail(std::move(approached.error()));
  if (*approached) co_return with_dialog(std::move(data), true);

  auto press = left_button_event("mousePressed", source->x, source->y, 1);
  auto pressing = interaction::dispatch_mouse_or_dialog(client, source->session_id, std::move(press), watched);
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return fail(std::move(pressed.error()));
  state.pointer = {source->x + source_offset->first, source->y + source_offset->second, 1};
  recording::record_cursor(cursor, state.pointer.x, state.pointer.y, 1);
  if (*pressed) {
    release_owed_at(*source, source->x, source->y);
    co_return with_dialog(std::move(data), true);
  }

  MouseMove to_target;
  to_target.target = {target->x, target->y};
  if (!human) to_target.steps = 10;
  to_target.duration_ms = human ? 250 : 100;
  to_target.seed = seed + 1;
  to_target.offset = *target_offset;
  to_target.held_buttons = 1;
  to_target.human = human;
  auto carrying = move_mouse_interpolated(client, target->session_id, watched, state.pointer, cursor, to_target);
  auto carried = co_await std::move(carrying);
  if (!carried) co_return fail(std::move(carried.error()));
  if (*carried) {
    release_owed_at(*target, state.pointer.x - target_offset->first, state.pointer.y - target_offset->second);
    co_return with_dialog(std::move(data), true);
  }

  auto release = left_button_event("mouseReleased", target->x, target->y, 0);
  auto releasing = interaction::dispatch_mouse_or_dialog(client, target->session_id, std::move(release), watched);
  auto released = co_await std::move(releasing);
  if (!released) co_return fail(std::move(released.error()));
  state.pointer.buttons = 0;
  recording::record_cursor(cursor, target->x + target_offset->first, target->y + target_offset->second, 0);
  if (!*released) co_await state.follow_recorded_pointer(target->session_id, target->x, target->y);
  co_return with_dialog(std::move(data), *released);
}

}  // namespace corvane::actions

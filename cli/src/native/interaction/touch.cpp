/*
 * Performs a tap as two events, each awaited before the next step. The element's centre and owning
 * session come from the resolver, and both events go to that session. A dialog can cut the
 * sequence after the first event, and the second is then handed to the caller.
 */
#include "cli/src/native/interaction/touch.hpp"

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"
#include "cli/src/native/interaction/dialog_race.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;
using json::Json;

awaitable<Result<InputOutcome>> tap_touch(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                          const snapshot::RefMap& ref_map, std::string target,
                                          const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_center(client, ref_map, page_session_id, iframe_sessions,
                                                   std::move(target));
  auto point = co_await std::move(resolving);
  if (!point) co_return fail(std::move(point.error()));
  // Both events watch the same sessions, so the first send gets a copy of the list and the last
  // one takes it over.
  std::vector<std::string> watched{point->session_id, page_session_id};
  InputEvent start{"Input.dispatchTouchEvent",
                   Json{{"type", "touchStart"}, {"touchPoints", Json::array({Json{{"x", point->x}, {"y", point->y}}})}}};
  // The protocol wants an empty point list on touchEnd: no finger remains.
  InputEvent end{"Input.dispatchTouchEvent", Json{{"type", "touchEnd"}, {"touchPoints", Json::array()}}};
  auto starting = send_or_dialog(client, point->session_id, std::move(start), watched);
  auto started = co_await std::move(starting);
  if (!started) co_return fail(std::move(started.error()));
  // The end event is moved out only on this returning path, so the send below still has it intact.
  if (*started) co_return InputOutcome{true, PendingRelease{point->session_id, {}, 0, 0, std::move(end)}};
  auto ending = send_or_dialog(client, point->session_id, std::move(end), std::move(watched));
  auto ended = co_await std::move(ending);
  if (!ended) co_return fail(std::move(ended.error()));
  co_return InputOutcome{*ended, std::nullopt};
}

}  // namespace corvane::interaction

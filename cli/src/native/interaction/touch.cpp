#include "cli/src/native/interaction/touch.hpp"

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;
using json::Json;

awaitable<Result<void>> tap_touch(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                  const snapshot::RefMap& ref_map, std::string target,
                                  const element::IframeSessions& iframe_sessions) {
  auto resolving = element::resolve_element_center(client, ref_map, std::move(page_session_id), iframe_sessions,
                                                   std::move(target));
  auto point = co_await std::move(resolving);
  if (!point) co_return fail(std::move(point.error()));
  Json start{{"type", "touchStart"}, {"touchPoints", Json::array({Json{{"x", point->x}, {"y", point->y}}})}};
  auto starting = client->send_command("Input.dispatchTouchEvent", std::move(start), point->session_id);
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  Json end{{"type", "touchEnd"}, {"touchPoints", Json::array()}};
  auto ending = client->send_command("Input.dispatchTouchEvent", std::move(end), point->session_id);
  if (auto ended = co_await std::move(ending); !ended) co_return fail(std::move(ended.error()));
  co_return Result<void>{};
}

}  // namespace corvane::interaction

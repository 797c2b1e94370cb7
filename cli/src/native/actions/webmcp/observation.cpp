#include "cli/src/native/actions/webmcp/observation.hpp"

#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

constexpr auto kObservationLimit = std::chrono::seconds(1);

void record_origins(const Json& node, std::map<std::string, std::string>& origins) {
  const Json* frame = json::member(node, "frame");
  const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
  const std::string* address = frame ? json::text_member(*frame, "url") : nullptr;
  if (id && address)
    if (auto parsed = url::parse(*address)) origins[*id] = url::origin(*parsed);
  if (const Json* children = json::member(node, "childFrames"); children && children->is_array())
    for (const Json& child : *children) record_origins(child, origins);
}

awaitable<Result<void>> observe(DaemonState& state, std::string session) {
  auto client = state.browser->client;
  auto reading = client->send_command_no_params("Page.getFrameTree", session);
  auto tree = co_await std::move(reading);
  if (!tree) co_return fail(std::move(tree.error()));
  if (const Json* root = json::member(*tree, "frameTree")) record_origins(*root, state.webmcp.frame_origins);
  auto enabling = client->send_command_no_params("WebMCP.enable", session);
  auto enabled = co_await std::move(enabling);
  if (!enabled) co_return fail(std::move(enabled.error()));
  co_return Result<void>{};
}

// A recorded outcome as the result it stands for.
Result<void> as_result(const std::optional<std::string>& failure) {
  if (failure) return fail(*failure);
  return Result<void>{};
}

}  // namespace

awaitable<Result<void>> enable_webmcp_events(DaemonState& state) {
  if (!state.webmcp_enabled) co_return fail("WebMCP observation disabled");
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto& outcomes = state.webmcp.observation_outcomes;
  if (auto recorded = outcomes.find(*session); recorded != outcomes.end()) co_return as_result(recorded->second);
  auto observing = browser::with_time_limit(observe(state, *session), kObservationLimit);
  auto observed = co_await std::move(observing);
  std::optional<std::string> failure;
  if (!observed) failure = "WebMCP observation timed out";
  else if (!*observed) failure = observed->error();
  outcomes[*session] = failure;
  co_return as_result(failure);
}

}  // namespace corvane::actions

#include "cli/src/native/actions/tracing/tracing_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/src/native/tracing/tracing.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

std::optional<std::vector<std::string>> categories_of(const Json& command) {
  const Json* list = json::member(command, "categories");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& item : *list)
    if (item.is_string()) names.push_back(item.get<std::string>());
  return names;
}

std::optional<std::string> path_of(const Json& command) {
  const std::string* path = json::text_member(command, "path");
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

Json recording_data(const tracing::Recording& recording) {
  Json data{{"path", recording.path}, {"eventCount", recording.event_count}};
  std::vector<std::string> warnings;
  if (recording.batch_dropped)
    warnings.push_back(fmt::format("Events exceeded {} limit; some dropped", tracing::kProfileEventLimit));
  if (recording.lost_events)
    warnings.push_back(fmt::format("Event receiver fell behind; {} events lost", recording.lost_events));
  if (!warnings.empty()) data["warning"] = fmt::format("{}", fmt::join(warnings, "; "));
  return data;
}

using Stop = awaitable<Result<tracing::Recording>> (*)(std::shared_ptr<cdp::CdpClient>, std::string,
                                                        tracing::TracingState&, std::optional<std::string>);

awaitable<Result<Json>> stop(DaemonState& state, const Json& command, Stop operation) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto stopping = operation(state.browser->client, *session, state.tracing, path_of(command));
  auto recording = co_await std::move(stopping);
  if (!recording) co_return fail(std::move(recording.error()));
  co_return recording_data(*recording);
}

}  // namespace

awaitable<Result<Json>> handle_trace_start(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto starting = tracing::trace_start(state.browser->client, *session, state.tracing);
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  co_return Json{{"started", true}};
}

awaitable<Result<Json>> handle_profiler_start(DaemonState& state, const Json& command) {
  if (!state.browser) co_return fail("Browser not launched");
  auto session = state.browser->active_session_id();
  if (!session) co_return fail(std::move(session.error()));
  auto starting = tracing::profiler_start(state.browser->client, *session, state.tracing, categories_of(command));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  co_return Json{{"started", true}};
}

awaitable<Result<Json>> handle_trace_stop(DaemonState& state, const Json& command) {
  co_return co_await stop(state, command, &tracing::trace_stop);
}

awaitable<Result<Json>> handle_profiler_stop(DaemonState& state, const Json& command) {
  co_return co_await stop(state, command, &tracing::profiler_stop);
}

}  // namespace corvane::actions

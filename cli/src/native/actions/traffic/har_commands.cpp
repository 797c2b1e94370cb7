#include "cli/src/native/actions/traffic/har_commands.hpp"

#include <fmt/format.h>

#include "cli/src/native/actions/launch/launch_hash.hpp"
#include "cli/src/native/actions/traffic/har_file.hpp"
#include "cli/src/native/actions/traffic/response_buffers.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

awaitable<Result<Json>> enable_network(cdp::CdpClient& client, const std::string& session_id) {
  Json params = response_buffer_limits();
  auto enabling = client.send_command("Network.enable", std::move(params), session_id);
  co_return co_await std::move(enabling);
}

// The browser's {name, version}; none without a live browser or a product.
awaitable<std::optional<Json>> browser_record(DaemonState& state) {
  if (!state.browser) co_return std::nullopt;
  auto probing = state.browser->is_connection_alive();
  if (!co_await std::move(probing) || !state.browser) co_return std::nullopt;
  auto asking = state.browser->client->send_command("Browser.getVersion");
  auto version = co_await std::move(asking);
  if (!version) co_return std::nullopt;
  co_return browser_metadata_from_version(*version);
}

// The file is written on the blocking pool when there is one: a capture can
// pass 100 MB. Commands never overlap, and the drain leaves the entries alone
// once the capture is off, so they need no copy.
awaitable<Result<void>> write_entries(DaemonState& state, connection::OutputFile& file,
                                      const std::optional<Json>& browser) {
  auto write = [&] { return write_har(file, state.har_entries, browser); };
  if (!state.runtime) co_return write();
  auto writing = runtime::run_blocking(*state.runtime, write);
  co_return co_await std::move(writing);
}

}  // namespace

Result<connection::OutputFile> har_output_path(const std::string* path) {
  if (path) return connection::OutputFile::replace(*path, 0600);
  auto dir = connection::ensure_output_dir("har");
  if (!dir) return fail(std::move(dir.error()));
  return connection::OutputFile::create_new(*dir, fmt::format("har-{}", connection::unix_millis()), "har");
}

awaitable<Result<Json>> handle_har_start(DaemonState& state, const Json& command) {
  HarContentMode mode = HarContentMode::text;
  if (const std::string* content = json::text_member(command, "content")) {
    auto parsed = parse_har_content_mode(*content);
    if (!parsed) co_return fail(std::move(parsed.error()));
    mode = *parsed;
  }
  auto refreshing = state.refresh_active_iframe_sessions();
  co_await std::move(refreshing);
  auto session = active_page_session(state);
  if (!session) co_return fail(std::move(session.error()));
  auto enabling = enable_network(*state.browser->client, *session);
  if (auto enabled = co_await std::move(enabling); !enabled) co_return fail(std::move(enabled.error()));
  for (const std::string& frame_session : state.active_iframe_sessions) {
    if (!state.browser) break;
    auto enabling_frame = enable_network(*state.browser->client, frame_session);
    (void)co_await std::move(enabling_frame);
  }
  state.har_recording = true;
  state.har_unwritten = true;
  state.har_entries.clear();
  state.har_content_mode = mode;
  state.har_body_bytes = 0;
  state.har_events_dropped = 0;
  state.watch_traffic();
  co_return Json{{"started", true}};
}

awaitable<Result<Json>> handle_har_stop(DaemonState& state, const Json& command) {
  if (!state.har_unwritten) co_return fail("No HAR capture to stop: start one with har_start");
  state.har_recording = false;
  state.har_body_bytes = 0;
  state.watch_traffic();
  auto recording = browser_record(state);
  std::optional<Json> browser = co_await std::move(recording);
  // The entries stay until their file is written, for another try.
  auto file = har_output_path(json::text_member(command, "path"));
  if (!file) co_return fail(fmt::format("Failed to write HAR: {}", file.error()));
  const std::string path = file->path().string();
  auto writing = write_entries(state, *file, browser);
  if (auto written = co_await std::move(writing); !written) co_return fail(std::move(written.error()));
  const std::size_t count = state.har_entries.size();
  state.har_entries.clear();
  state.har_unwritten = false;
  Json answer{{"path", path}, {"requestCount", count}};
  if (state.har_events_dropped > 0) answer["eventsDropped"] = std::exchange(state.har_events_dropped, 0);
  co_return answer;
}

}  // namespace corvane::actions

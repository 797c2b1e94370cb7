// Starting and stopping the capture task of the engine's recorder.

#include <mutex>

#include <fmt/format.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/recording/capture_task.hpp"
#include "cli/src/native/recording/cursor_overlay.hpp"
#include "cli/src/native/recording/task_result.hpp"
#include "cli/src/runtime/runtime.hpp"

namespace corvane::actions {

using boost::asio::awaitable;

namespace {

awaitable<void> disarm(DaemonState& state) {
  state.recording.active = false;
  if (auto server = state.stream_server) {
    auto showing = server->set_recording(false, state.engine);
    co_await std::move(showing);
  }
}

recording::Counter new_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

}  // namespace

awaitable<Result<void>> DaemonState::start_recording_task(std::shared_ptr<cdp::CdpClient> client,
                                                          std::string page_session, connection::OutputFile video) {
  auto capturing = recording::capture_initial_image(client, page_session);
  auto initial = co_await std::move(capturing);
  if (!initial) {
    co_await disarm(*this);
    co_return fail(std::move(initial.error()));
  }
  auto attaching = recording::attach_capture_session(client, page_session, *capture_session);
  auto session = co_await std::move(attaching);
  if (!session) {
    co_await disarm(*this);
    co_return fail(std::move(session.error()));
  }

  recording::Counter frames = new_counter(), dropped = new_counter(), captured = new_counter(),
                     cells = new_counter();
  auto [stop_sender, stop_receiver] = runtime::OneShot<bool>::create();
  if (recording.cursor) {
    auto refreshing = refresh_active_iframe_sessions();
    co_await std::move(refreshing);
    std::vector<std::string> sessions(active_iframe_sessions.begin(), active_iframe_sessions.end());
    sessions.push_back(*session);
    auto installing = recording::ensure_cursor_overlays(client, recording.cursor_overlays, std::move(sessions));
    if (auto installed = co_await std::move(installing); !installed) {
      auto removing = recording::remove_cursor_overlays(client, recording.cursor_overlays);
      co_await std::move(removing);
      auto detaching = recording::detach_capture_session(client, *session);
      co_await std::move(detaching);
      co_await disarm(*this);
      co_return fail(fmt::format("Failed to install recording cursor: {}", installed.error()));
    }
  }

  recording::CaptureTaskArgs args{
      client,
      *session,
      std::move(*initial),
      std::move(video),
      recording.fps,
      frames,
      dropped,
      recording.contact_sheet_threshold,
      captured,
      recording.cursor,
      recording.cursor_overlays,
      std::vector<std::string>(active_iframe_sessions.begin(), active_iframe_sessions.end()),
      recording.contact_sheet_path,
      cells,
      std::move(stop_receiver),
      runtime->stop_token(),
  };
  recording.task = recording::spawn_recording_task(runtime->executor(), runtime->blocking_pool(), std::move(args));
  recording.frames_counter = std::move(frames);
  recording.dropped_frames_counter = std::move(dropped);
  recording.captured_frames_counter = std::move(captured);
  recording.contact_sheet_frames_counter = std::move(cells);
  recording.stop_signal = std::move(stop_sender);
  co_return Result<void>{};
}

awaitable<Result<void>> DaemonState::stop_recording_task() {
  if (auto signal = std::exchange(recording.stop_signal, std::nullopt)) signal->send(true);
  {
    std::lock_guard lock(cursor_history->mutex);
    cursor_history->history.enabled = false;
  }
  auto frames = std::exchange(recording.frames_counter, nullptr);
  auto dropped = std::exchange(recording.dropped_frames_counter, nullptr);
  auto captured = std::exchange(recording.captured_frames_counter, nullptr);
  auto cells = std::exchange(recording.contact_sheet_frames_counter, nullptr);
  auto task = std::exchange(recording.task, std::nullopt);
  Result<void> result;
  if (task) {
    auto collecting = recording::collect(std::move(*task));
    auto outcome = co_await std::move(collecting);
    if (!outcome) result = fail(fmt::format("Recording task panicked: {}", outcome.error()));
    else if (!*outcome) result = fail(std::move(outcome->error()));
    else recording.contact_sheet_error = std::move((*outcome)->contact_sheet_error);
  }
  if (frames) recording.frames = frames->load();
  if (dropped) recording.dropped_frames = dropped->load();
  if (captured) recording.captured_frames = captured->load();
  if (cells) recording.contact_sheet_frames = cells->load();
  {
    std::lock_guard lock(capture_session->mutex);
    capture_session->session.reset();
  }
  {
    std::lock_guard lock(cursor_history->mutex);
    cursor_history->history.samples.clear();
  }
  co_return result;
}

awaitable<void> DaemonState::follow_recorded_pointer(std::string session, double x, double y) {
  if (!recording.active || !recording.cursor || !browser) co_return;
  std::string recorder_session;
  {
    std::lock_guard lock(capture_session->mutex);
    if (!capture_session->session || !capture_session->session->session_id) co_return;
    recorder_session = *capture_session->session->session_id;
  }
  // The page's own events are those of its overlay, on the recorder's session.
  if (auto page = browser->active_session_id(); page && *page == session) session = recorder_session;
  auto following = recording::follow_pointer(browser->client, recording.cursor_overlays, std::move(session),
                                             std::move(recorder_session), x, y);
  co_await std::move(following);
}

}  // namespace corvane::actions

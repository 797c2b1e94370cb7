#pragma once
// The capture of a recording: the initial picture, the recorder's own
// attachment to the page, and the capture task, which takes the screencast
// on that attachment and hands every frame to the encoder and the contact
// sheet without ever waiting for them.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/native/actions/tasks/capture_slot.hpp"
#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::recording {

inline constexpr std::size_t kFrameQueueCapacity = 16;

struct InitialPicture {
  std::shared_ptr<const std::string> png;
  double width = 0;  // the viewport, CSS pixels
  double height = 0;
};

// The viewport size and a screenshot of the page session.
boost::asio::awaitable<Result<InitialPicture>> capture_initial_image(std::shared_ptr<cdp::CdpClient> client,
                                                                     std::string page_session);

// The recorder's own session on the page's target; the slot names the
// target before the attach and the session after it.
boost::asio::awaitable<Result<std::string>> attach_capture_session(std::shared_ptr<cdp::CdpClient> client,
                                                                   std::string page_session, CaptureSlot& slot);

// Target.detachFromTarget, 2 seconds at most; the outcome is ignored.
boost::asio::awaitable<void> detach_capture_session(std::shared_ptr<cdp::CdpClient> client, std::string session_id);

struct CaptureTaskArgs {
  std::shared_ptr<cdp::CdpClient> client;
  std::string session_id;  // the recorder's
  InitialPicture initial;
  // The checked target: ffmpeg writes its temporary, which a recording that
  // ends well renames over the target.
  connection::OutputFile video;
  std::uint32_t fps = kDefaultFps;
  Counter frames_counter;
  Counter dropped_frames_counter;
  double contact_sheet_threshold = kDefaultContactSheetThreshold;
  Counter captured_frames_counter;
  bool cursor = false;
  SharedCursorOverlays cursor_overlays;
  std::vector<std::string> iframe_sessions;
  std::optional<std::string> contact_sheet_path;
  Counter contact_sheet_frames_counter;
  runtime::OneShot<bool>::Receiver stop;
  std::stop_token runtime_stopping;  // the sheet worker ends with the runtime
};

// Spawns the capture task on `executor`; the encoder's process wait and the
// contact-sheet worker run on `pool`.
RecordingTask spawn_recording_task(const boost::asio::any_io_executor& executor, boost::asio::thread_pool& pool,
                                   CaptureTaskArgs args);

}  // namespace corvane::recording

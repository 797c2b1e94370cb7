#pragma once
// The screen recorder's state and its synchronous steps: the frame-rate and
// output-path checks, arming (`recording_start`) and disarming
// (`recording_stop`), and the frame record the capture hands its consumers.
// The capture task, the encoder and the contact sheet live beside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/native/recording/cursor_history.hpp"
#include "cli/src/runtime/async_mutex.hpp"
#include "cli/src/runtime/oneshot.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::recording {

using Json = json::Json;

inline constexpr std::uint32_t kMaxFps = 60;
inline constexpr std::uint32_t kDefaultFps = 30;
inline constexpr double kDefaultContactSheetThreshold = 0.05;

// One captured frame on its way to the encoder and the contact sheet.
struct CapturedVideoFrame {
  std::uint64_t index = 0;  // 0: the initial picture
  double timestamp = 0;     // seconds since the Unix epoch
  double device_width = 0;
  double device_height = 0;
  std::shared_ptr<const std::string> data;  // PNG bytes, shared by the consumers
  std::chrono::steady_clock::duration elapsed{};  // since the capture loop began
  std::chrono::steady_clock::time_point captured_at;
};
using FramePtr = std::shared_ptr<const CapturedVideoFrame>;

// One cursor overlay installed in one protocol session.
struct CursorOverlay {
  std::string identifier;  // of its new-document script
  std::string world_name;
};

// Session id -> its overlay, shared by the start, the capture task and the
// event drain; installation holds the mutex across its protocol calls.
struct CursorOverlays {
  runtime::AsyncMutex mutex;
  std::map<std::string, CursorOverlay> installed;
  std::string pointer_in;  // the session whose overlay alone shows the pointer; empty when not known
};
using SharedCursorOverlays = std::shared_ptr<CursorOverlays>;

struct RecordingOptions {
  std::optional<std::uint32_t> fps;
  double contact_sheet_threshold = kDefaultContactSheetThreshold;
  bool cursor = false;
  bool contact_sheet = false;
};

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

// A spawned task and the slot its result lands in; a slot still empty when
// the task has ended means it ended abnormally.
template <class T>
struct TaskWithResult {
  runtime::TaskHandle handle;
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
};
// How a capture that saved its video ended.
struct CaptureEnd {
  std::optional<std::string> contact_sheet_error;  // why the contact sheet was not saved
};
using RecordingTask = TaskWithResult<Result<CaptureEnd>>;

// The recorder of one engine. Its attachment (`DaemonState::capture_session`)
// and cursor samples (`DaemonState::cursor_history`) are shared handles kept
// beside it in the engine state.
struct RecordingState {
  std::optional<runtime::OneShot<bool>::Sender> stop_signal;
  std::string output_path;  // as the command gave it
  std::optional<std::string> contact_sheet_path;
  std::optional<std::string> contact_sheet_error;  // of the last capture, which kept its video
  SharedCursorOverlays cursor_overlays = std::make_shared<CursorOverlays>();
  std::uint64_t frames = 0;
  std::uint64_t dropped_frames = 0;  // ticks the encoder fell too far behind for
  std::uint64_t captured_frames = 0;
  std::uint64_t contact_sheet_frames = 0;
  std::optional<RecordingTask> task;
  Counter frames_counter;
  Counter dropped_frames_counter;
  Counter captured_frames_counter;
  Counter contact_sheet_frames_counter;
  double contact_sheet_threshold = kDefaultContactSheetThreshold;
  std::uint32_t fps = kDefaultFps;
  bool active = false;
  bool cursor = false;
  bool contact_sheet = false;
};

// The rate when it is 1 to 60, else "Invalid fps: {} is out of range (valid
// range: 1-60)".
Result<std::uint32_t> validate_fps(std::uint32_t fps);

// The extension of the path's file name, ASCII-lower-cased: nothing without
// a dot or for a dot file's only dot; "" for a name ending in ".".
std::optional<std::string> output_extension(std::string_view path);

// Refuses a path without an extension (or with an empty one).
Result<void> validate_output_path(std::string_view path);

// The contact sheet beside the video `path`: <stem>.contact-sheet.png.
std::string contact_sheet_path_for(std::string_view path);

// A number in its shortest decimal form: 2, 1.5, NaN, inf.
std::string shortest_decimal(double value);

// Arms the recorder and answers the start data; a refusal leaves it as it
// was. Resets the cursor history to the cursor option.
Result<Json> recording_start(RecordingState& recorder, SharedCursor& cursor, std::string_view path,
                             const RecordingOptions& options);

// Disarms the recorder and answers the stop data, with the number of
// dropped frames ("No recording in progress", "No frames captured"); a
// contact sheet that could not be saved beside the video is the `warning`.
Result<Json> recording_stop(RecordingState& recorder);

// The Base64 `data` member of a protocol value as bytes; nothing when it is
// missing, not text or not canonical Base64.
std::optional<std::string> decode_frame_data(const Json& value);

}  // namespace corvane::recording

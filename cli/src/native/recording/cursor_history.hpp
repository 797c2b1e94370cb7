#pragma once
// The cursor samples of a screen recording: every pointer command appends
// where the mouse went and which buttons it held, so that a recording that
// draws the cursor can replay it. Without such a recording the samples are
// dropped. Shared with the recording task; touched only under its mutex.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::recording {

struct CursorSample {
  double at = 0;  // wall-clock seconds since the Unix epoch
  double x = 0;   // page coordinates
  double y = 0;
  std::uint32_t buttons = 0;

  bool operator==(const CursorSample&) const = default;
};

class RecordingCursorHistory {
 public:
  // Appends a sample stamped now (0 before the epoch) while enabled. The
  // caller holds the mutex of the history's owner.
  void record(double x, double y, std::uint32_t buttons) {
    if (!enabled) return;
    auto since_epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    samples.push_back({since_epoch > 0 ? since_epoch : 0, x, y, buttons});
  }

  bool enabled = false;  // the recording's cursor option
  std::vector<CursorSample> samples;
};

struct SharedCursor {
  std::mutex mutex;
  RecordingCursorHistory history;
};
using SharedCursorHistory = std::shared_ptr<SharedCursor>;

// One sample under the history's lock.
inline void record_cursor(SharedCursor& cursor, double x, double y, std::uint32_t buttons) {
  std::lock_guard lock(cursor.mutex);
  cursor.history.record(x, y, buttons);
}

}  // namespace corvane::recording

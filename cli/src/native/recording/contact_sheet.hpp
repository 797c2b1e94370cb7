#pragma once
// The contact sheet: a grid of the frames in which the page changed, each
// captioned with its time and with the regions changed since the previous
// cell boxed in red. A worker on the blocking pool selects and renders the
// cells as frames come and writes the sheet when the recording ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "cli/src/native/recording/frame_image.hpp"
#include "cli/src/native/recording/recorder.hpp"
#include "cli/src/runtime/bounded_queue.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::recording {

inline constexpr std::uint32_t kCellWidth = 640;
inline constexpr std::uint32_t kCaptionBand = 24;
inline constexpr std::uint32_t kSheetGap = 8;
inline constexpr std::size_t kMaxSelectedCells = 99;

using SharedRgb = std::shared_ptr<const RgbImage>;

// A changed region as fractions of the picture: left, top, width, height.
struct ChangeBox {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ChangeBox&) const = default;
};

struct ContactSheetFrame {
  std::shared_ptr<const std::string> bytes;
  SharedRgb full;
  std::uint64_t ms = 0;
  double ratio = 0;
};

struct ContactSheetCell {
  std::uint32_t width = kCellWidth;
  std::uint32_t height = 0;  // picture height + caption band
  std::vector<std::uint8_t> rgba;
  std::uint64_t ms = 0;
};

// The analysis image: at most 320 pixels wide, by a box reduction in which
// every source pixel counts toward exactly one target pixel.
RgbImage analysis_image(const RgbImage& full);

// The boxes of the 8x8-block regions that changed between two pictures.
std::vector<ChangeBox> changed_pixel_regions(const RgbImage* before, const RgbImage& after);

// HH:MM:SS.mmm (hours not wrapped).
std::string caption_text(std::uint64_t ms);

// The picture scaled to `width` x `height` (each at least 1) with a triangle
// filter, RGB.
RgbImage scale_triangle(const RgbImage& picture, std::uint32_t width, std::uint32_t height);

// One cell: the picture scaled into 640 x `picture_height` under a caption
// band, the changes since `previous` tinted and outlined.
ContactSheetCell render_contact_cell(const ContactSheetFrame& frame, const RgbImage* previous,
                                     std::uint32_t picture_height);

// The cells on a grid of at most four columns, saved as PNG whole or not at
// all (a link or other non-file at `path` is refused).
Result<void> write_contact_sheet(const std::string& path, const std::vector<ContactSheetCell>& cells);

// A frame the selection keeps: its bytes and size. Its picture is decoded
// again only when its cell is drawn.
struct KeptFrame {
  std::shared_ptr<const std::string> bytes;
  std::uint32_t width = 0, height = 0;
  std::uint64_t ms = 0;
  double ratio = 0;
};

// Draws the committed frames' cells in order on a thread of its own, so that
// drawing never holds up the analysis of the frames behind it. Each cell's
// change boxes compare against the picture of the cell drawn before it.
class CellRenderer {
 public:
  CellRenderer();
  ~CellRenderer();
  CellRenderer(const CellRenderer&) = delete;
  CellRenderer& operator=(const CellRenderer&) = delete;

  void add(KeptFrame frame, std::uint32_t picture_height);
  // Waits for the cells drawn so far and for those still to draw.
  std::vector<ContactSheetCell> finish();

 private:
  void run();

  struct Job {
    KeptFrame frame;
    std::uint32_t picture_height;
  };
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::vector<ContactSheetCell> cells_;
  std::thread thread_;
};

// Selection of the cells from the stream of frames: bursts of change, dense
// bursts thinned to 7 frames, at most 99 selected cells plus the final one.
class ContactSheetCollector {
 public:
  explicit ContactSheetCollector(double threshold) : threshold_(threshold) {}

  // One frame `ms` after the capture began.
  void add_frame(std::shared_ptr<const std::string> bytes, std::uint64_t ms);
  // Commits the pending burst as far as there is room.
  void flush_pending();
  // The end of the recording: flushes, adds the last state of the page.
  std::vector<ContactSheetCell> finish();

 private:
  void commit_frame(const KeptFrame& frame);
  void thin_out();

  FrameDecoder decoder_;
  CellRenderer renderer_;
  std::size_t committed_ = 0;
  std::uint64_t last_committed_ms_ = 0;
  std::deque<KeptFrame> pending_;
  struct Baseline {
    RgbImage analysis;
    std::uint32_t width = 0, height = 0;
  };
  std::optional<Baseline> baseline_;
  std::optional<KeptFrame> previous_;
  std::optional<std::uint32_t> picture_height_;
  double threshold_;
  bool dense_ = false;
};

// The blocking queue from the capture task to the worker (16 frames). Either
// side may close it: the capture when the recording ends, the worker when it
// gives up.
class SheetQueue {
 public:
  explicit SheetQueue(std::size_t capacity) : capacity_(capacity) {}
  runtime::TrySend try_send(FramePtr frame);
  void close();
  struct Timeout {};
  struct Closed {};
  // The next frame, or Timeout after `limit`, or Closed once closed and empty.
  std::variant<FramePtr, Timeout, Closed> receive_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FramePtr> frames_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The worker: selects and renders from the queue, then writes the sheet.
// The number of cells, or a message. Closes the queue when it ends.
Result<std::uint64_t> run_contact_sheet_worker(SheetQueue& queue, double threshold, const std::string& path,
                                               std::stop_token stopping);

}  // namespace corvane::recording

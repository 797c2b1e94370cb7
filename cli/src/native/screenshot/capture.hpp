#pragma once
// One picture of the active page through "Page.captureScreenshot": the
// viewport, the whole document, one element's rectangle or a frame's
// rendered rectangle, optionally with numbered annotation boxes drawn over
// the referenced elements while the picture is taken.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adapter/documents/geometry.hpp"
#include "cli/src/native/screenshot/annotations.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::screenshot {

struct ScreenshotOptions {
  std::string format = "png";  // sent as given; only "jpeg" selects JPEG for quality and extension
  std::optional<std::int32_t> quality;  // JPEG only; 80 when absent
  bool full_page = false;
  std::optional<std::string> selector;  // reference or selector: the clip and the annotation scope
  std::optional<std::string> path;      // output file, as given
  std::optional<std::string> screenshot_dir;
  std::optional<std::string> frame_id;  // capture this frame's rendered rectangle
  bool annotate = false;
};

struct ScreenshotResult {
  std::string base64;  // the browser's "data", unchanged
  std::vector<ScreenshotAnnotation> annotations;  // by number; empty without `annotate`
};

// The page's picture. Fails with the element, frame geometry, overlay or
// protocol failure that stopped it; the overlay is removed again whatever
// the capture's outcome.
boost::asio::awaitable<Result<ScreenshotResult>> take_screenshot(std::shared_ptr<cdp::CdpClient> client,
                                                                 std::string session_id,
                                                                 const snapshot::RefMap& ref_map,
                                                                 const ScreenshotOptions& options,
                                                                 const IframeSessions& iframe_sessions);

// The element's bounding client rectangle in the page's viewport (moved out
// of the frames it sits in), with `into_view` after the element was scrolled
// into view ("DOM.scrollIntoViewIfNeeded": a clip outside the viewport would
// picture blank page); none when the page gave no rectangle. Fails with the
// resolution's, the frame offset's or the protocol's message.
boost::asio::awaitable<Result<std::optional<Rect>>> get_rect_for_selector(std::shared_ptr<cdp::CdpClient> client,
                                                                          std::string session_id,
                                                                          std::string selector,
                                                                          const snapshot::RefMap& ref_map,
                                                                          const IframeSessions& iframe_sessions,
                                                                          bool into_view);

// The clip of a full-page capture from "Page.getLayoutMetrics": the CSS
// content size ("cssContentSize", else "contentSize") at the origin, 1280 x
// 720 for a side that is not a number; none without either member.
std::optional<Rect> full_page_clip(const json::Json& layout_metrics);

}  // namespace corvane::screenshot

/*
 * Takes one picture of a page over the DevTools protocol, optionally with annotation boxes drawn
 * into the page while it is taken. Control runs from take_screenshot through choose_clip to one
 * Page.captureScreenshot; with annotate, the boxes are filtered and drawn before the capture, then
 * removed and projected into the result after it. Element rectangles leave get_rect_for_selector
 * in viewport coordinates and gain the page's scroll only in choose_clip. Scrolling and drawing
 * change the live page, so the order of the steps matters.
 */
#include "cli/src/native/screenshot/capture.hpp"

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/resolve.hpp"

namespace corvane::screenshot {
namespace {

using boost::asio::awaitable;
using json::Json;

constexpr std::int32_t kDefaultJpegQuality = 80;
constexpr double kDefaultPageWidth = 1280;
constexpr double kDefaultPageHeight = 720;

// The trailing 1 is the protocol's scale factor: the clip is captured without zoom.
cdp::Viewport viewport_of(const Rect& rect) { return cdp::Viewport{rect.x, rect.y, rect.width, rect.height, 1}; }

// A missing key and a value of another type both give the fallback; a numeric 0 is kept as 0.
double number_or(const Json& value, std::string_view key, double fallback) {
  const Json* member = json::member(value, key);
  return member && member->is_number() ? member->get<double>() : fallback;
}

awaitable<Result<std::pair<double, double>>> get_scroll_offsets(const std::shared_ptr<cdp::CdpClient>& client,
                                                                const std::string& session_id) {
  cdp::EvaluateParams params{"({x: window.scrollX || 0, y: window.scrollY || 0})", true, false};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params), session_id);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  // A reply without a value becomes a null Json rather than a failure, and a coordinate that is
  // not a number counts as 0.
  const Json value = reply->result.value.value_or(Json());
  co_return std::pair{number_or(value, "x", 0), number_or(value, "y", 0)};
}

// The clip rule: the frame, else the full page, else the element, else none.
awaitable<Result<std::optional<cdp::Viewport>>> choose_clip(const std::shared_ptr<cdp::CdpClient>& client,
                                                            const std::string& session_id,
                                                            const snapshot::RefMap& ref_map,
                                                            const ScreenshotOptions& options,
                                                            const IframeSessions& iframe_sessions) {
  using Clip = std::optional<cdp::Viewport>;
  if (options.frame_id) {
    auto measuring = documents::geometry::frame_rect(*client, session_id, iframe_sessions, *options.frame_id);
    auto frame = co_await std::move(measuring);
    if (!frame) co_return fail(std::move(frame.error()));
    co_return Clip(viewport_of(*frame));
  }
  if (options.full_page) {
    auto asking = client->send_command_no_params("Page.getLayoutMetrics", session_id);
    auto metrics = co_await std::move(asking);
    if (!metrics) co_return fail(std::move(metrics.error()));
    auto page = full_page_clip(*metrics);
    // Metrics without a content size give no clip instead of an error; the capture still goes
    // ahead, with captureBeyondViewport set from the same option.
    co_return page ? Clip(viewport_of(*page)) : Clip();
  }
  if (options.selector) {
    auto measuring = get_rect_for_selector(client, session_id, *options.selector, ref_map, iframe_sessions, true);
    auto rect = co_await std::move(measuring);
    if (!rect) co_return fail(std::move(rect.error()));
    // An element without a rectangle is no failure here: the picture is taken without a clip.
    if (!*rect) co_return Clip();
    // The clip is in document coordinates: the viewport's box plus the scroll.
    auto reading = get_scroll_offsets(client, session_id);
    // The offsets must be read after the element was measured, because measuring with into_view
    // may itself scroll the page. A box at y 100 in a viewport scrolled by 900 gives a clip at y
    // 1000; an offset read before the scroll would put the clip elsewhere.
    auto scroll = co_await std::move(reading);
    if (!scroll) co_return fail(std::move(scroll.error()));
    Rect placed = **rect;
    placed.x += scroll->first;
    placed.y += scroll->second;
    co_return Clip(viewport_of(placed));
  }
  co_return Clip();
}

awaitable<Result<std::string>> capture_screenshot_base64(const std::shared_ptr<cdp::CdpClient>& client,
                                                         const std::string& session_id,
                                                         const snapshot::RefMap& ref_map,
                                                         const ScreenshotOptions& options,
                                                         const IframeSessions& iframe_sessions) {
  auto choosing = choose_clip(client, session_id, ref_map, options, iframe_sessions);
  auto clip = co_await std::move(choosing);
  if (!clip) co_return fail(std::move(clip.error()));
  cdp::CaptureScreenshotParams params;
  params.format = options.format;
  // Quality is sent for "jpeg" alone; for another format a quality in the options is ignored.
  if (options.format == "jpeg") params.quality = options.quality.value_or(kDefaultJpegQuality);
  params.clip = *clip;
  params.fromSurface = true;
  // This follows the option, not the chosen clip, so it is also set when a frame's rectangle took
  // precedence over the full page.
  if (options.full_page) params.captureBeyondViewport = true;
  auto op = client->send_command_typed<cdp::CaptureScreenshotResult>("Page.captureScreenshot", std::move(params),
                                                                     session_id);
  auto shot = co_await std::move(op);
  if (!shot) co_return fail(std::move(shot.error()));
  co_return std::move(shot->data);
}

}  // namespace

std::optional<Rect> full_page_clip(const Json& layout_metrics) {
  const Json* size = json::member(layout_metrics, "cssContentSize");
  if (!size) size = json::member(layout_metrics, "contentSize");
  if (!size) return std::nullopt;
  // Each side falls back on its own: a size holding only a width of 1000 gives 1000 x 720.
  return Rect{0, 0, number_or(*size, "width", kDefaultPageWidth), number_or(*size, "height", kDefaultPageHeight)};
}

// The client and the strings are owned by the coroutine, but ref_map and iframe_sessions are
// references used across suspensions, so the caller must keep both alive until the result is in.
awaitable<Result<std::optional<Rect>>> get_rect_for_selector(std::shared_ptr<cdp::CdpClient> client,
                                                             std::string session_id, std::string selector,
                                                             const snapshot::RefMap& ref_map,
                                                             const IframeSessions& iframe_sessions, bool into_view) {
  // The element may belong to a frame served by another session. Its object id is therefore used
  // below with object->session_id, not with the page's session_id.
  auto resolving = element::resolve_element_object_id(client, ref_map, session_id, iframe_sessions, selector);
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  if (into_view) {
    // Its frames and the page scroll with it; an element that cannot be
    // scrolled (no layout) is measured where it is.
    Json params{{"objectId", object->object_id}};
    auto scrolling = client->send_command("DOM.scrollIntoViewIfNeeded", std::move(params), object->session_id);
    co_await std::move(scrolling);
  }
  auto measuring = get_rect_for_object(client, object->session_id, object->object_id);
  auto rect = co_await std::move(measuring);
  // Passes on both a failure and an empty rectangle as they are, since neither has a position to
  // shift.
  if (!rect || !*rect) co_return rect;
  auto locating = element::session_viewport_offset(client, session_id, object->session_id, iframe_sessions);
  auto offset = co_await std::move(locating);
  if (!offset) co_return fail(std::move(offset.error()));
  // The rectangle was measured relative to the viewport of the element's own session. Adding that
  // session's offset moves it into the page's: x 10 in a frame offset by 200 becomes 210.
  Rect placed = **rect;
  placed.x += offset->first;
  placed.y += offset->second;
  co_return placed;
}

awaitable<Result<ScreenshotResult>> take_screenshot(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                    const snapshot::RefMap& ref_map, const ScreenshotOptions& options,
                                                    const IframeSessions& iframe_sessions) {
  std::optional<Rect> scope;
  std::vector<RawAnnotation> annotations;
  // Set only once the overlay was injected, so the removal below is sent only when there is
  // something to remove.
  bool drawn = false;
  if (options.annotate) {
    if (options.selector) {
      // When the element is the clip it is brought into view first, so the
      // scope is where the picture will be taken.
      const bool element_clip = !options.frame_id && !options.full_page;
      auto measuring =
          get_rect_for_selector(client, session_id, *options.selector, ref_map, iframe_sessions, element_clip);
      auto rect = co_await std::move(measuring);
      if (!rect) co_return fail(std::move(rect.error()));
      // Stays empty when the element has no rectangle, which the calls below cannot tell from a
      // request without a selector.
      scope = *rect;
    }
    auto collecting = collect_annotations(client, session_id, ref_map, iframe_sessions);
    auto collected = co_await std::move(collecting);
    annotations = filter_annotations(std::move(collected), scope);
    if (!annotations.empty()) {
      auto drawing = inject_annotation_overlay(client, session_id, annotations);
      if (auto drew = co_await std::move(drawing); !drew) co_return fail(std::move(drew.error()));
      drawn = true;
    }
  }

  auto capturing = capture_screenshot_base64(client, session_id, ref_map, options, iframe_sessions);
  auto base64 = co_await std::move(capturing);
  // The overlay comes off before the capture's outcome is looked at, so a failed capture does not
  // leave the boxes in the page. The removal's own answer is dropped and cannot turn a finished
  // picture into an error.
  if (drawn) {
    auto removing = remove_annotation_overlay(client, session_id);
    co_await std::move(removing);
  }
  if (!base64) co_return fail(std::move(base64.error()));

  ScreenshotResult result{std::move(*base64), {}};
  if (!options.annotate) co_return result;
  // A full-page clip starts at the document's origin rather than at the viewport's, so the
  // projection is handed the scroll in that case; otherwise it gets none.
  std::optional<std::pair<double, double>> scroll;
  if (options.full_page) {
    auto reading = get_scroll_offsets(client, session_id);
    auto offsets = co_await std::move(reading);
    if (!offsets) co_return fail(std::move(offsets.error()));
    scroll = *offsets;
  }
  result.annotations = project_annotations(annotations, scope, scroll);
  co_return result;
}

}  // namespace corvane::screenshot

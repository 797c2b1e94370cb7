#pragma once
// Numbered boxes over the elements of the active references: found in the
// page, filtered to a scope, drawn as an overlay while a capture runs, and
// projected into the captured image's coordinates.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adapter/documents/geometry.hpp"
#include "cli/src/native/snapshot/ref_map.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp { class CdpClient; }

namespace corvane::screenshot {

using Rect = documents::geometry::Rect;
using IframeSessions = documents::IframeSessions;  // frame id -> out-of-process session

// The id of the overlay container in the page.
inline constexpr std::string_view kOverlayId = "__corvane_annotations__";

// An element found for a reference, its box in the page's viewport.
struct RawAnnotation {
  std::string ref;
  std::string role;
  std::optional<std::string> name;  // none when the entry's name is empty
  std::uint64_t number = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const RawAnnotation&) const = default;
};

// CSS pixels of the captured image.
struct AnnotationBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const AnnotationBox&) const = default;
};

struct ScreenshotAnnotation {
  std::string ref;
  std::uint64_t number = 0;
  std::string role;
  std::optional<std::string> name;
  AnnotationBox box;

  bool operator==(const ScreenshotAnnotation&) const = default;
};

// "e" and an unsigned decimal number (a "+" allowed before the digits,
// within 64 bits); 0 for any other id.
std::uint64_t reference_number(std::string_view ref_id);

// Half away from zero, saturating at the 64-bit limits; NaN is 0.
std::int64_t round_to_int(double value);

// {x, y, width, height} with all four numbers, else none.
std::optional<Rect> parse_rect(const json::Json& value);

// The element's bounding client rectangle in the viewport of its session's
// top document (moved out of same-process frames by their frame elements'
// content corners); none when the page gave no rectangle. Fails with the
// protocol's message.
boost::asio::awaitable<Result<std::optional<Rect>>> get_rect_for_object(std::shared_ptr<cdp::CdpClient> client,
                                                                        std::string session_id,
                                                                        std::string object_id);

// One box per active reference whose element has a positive box, in
// reference order. Each element is resolved and measured on the session of
// its own frame (an out-of-process frame's, else the page's), and its box
// is moved into the page's viewport across the frames it sits in. Elements
// that cannot be found or measured are left out; this never fails.
boost::asio::awaitable<std::vector<RawAnnotation>> collect_annotations(std::shared_ptr<cdp::CdpClient> client,
                                                                       std::string page_session_id,
                                                                       const snapshot::RefMap& ref_map,
                                                                       const IframeSessions& iframe_sessions);

// Those overlapping the scope with a positive area (all without a scope),
// sorted by number, stable.
std::vector<RawAnnotation> filter_annotations(std::vector<RawAnnotation> annotations, const std::optional<Rect>& scope);

// The overlay's page scripts, values spliced in as JSON literals.
std::string overlay_script(const std::vector<RawAnnotation>& annotations);
std::string overlay_removal_script();

// "Runtime.evaluate" of the scripts on the page session; the drawing fails
// only with the protocol's message.
boost::asio::awaitable<Result<void>> inject_annotation_overlay(std::shared_ptr<cdp::CdpClient> client,
                                                               std::string session_id,
                                                               const std::vector<RawAnnotation>& annotations);
boost::asio::awaitable<void> remove_annotation_overlay(std::shared_ptr<cdp::CdpClient> client, std::string session_id);

// Boxes relative to the anchor's corner, else shifted by the scroll
// offsets, else as they are; then rounded.
std::vector<ScreenshotAnnotation> project_annotations(const std::vector<RawAnnotation>& annotations,
                                                      const std::optional<Rect>& anchor,
                                                      const std::optional<std::pair<double, double>>& scroll);

// [{ref, number, role, name (when present), box: {x, y, width, height}}...]
json::Json annotations_json(const std::vector<ScreenshotAnnotation>& annotations);

}  // namespace corvane::screenshot

#include "adapter/documents/geometry.hpp"

#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "adapter/documents/frame_owner.hpp"
#include "cli/src/native/cdp/client.hpp"

namespace corvane::documents::geometry {

using boost::asio::awaitable;

namespace {

// The owner's content box in the parent viewport, its rendered scale and
// the clip of the parent viewport and of every clipping ancestor.
constexpr std::string_view kOwnerGeometry = R"JS(function () {
  const view = this.ownerDocument.defaultView;
  const scaleOf = (el, bounds) => [el.offsetWidth ? bounds.width / el.offsetWidth : 1,
                                   el.offsetHeight ? bounds.height / el.offsetHeight : 1];
  const r = this.getBoundingClientRect();
  const [sx, sy] = scaleOf(this, r);
  let left = 0, top = 0, right = view.innerWidth, bottom = view.innerHeight;
  const zeroAngle = (v) => /^-?0(\.0+)?(deg|rad|turn|grad)?$/.test(v.trim());
  const refuse = () => { throw new Error('Frame screenshots require positive axis-aligned transforms'); };
  const clipping = (v) => v === 'hidden' || v === 'clip' || v === 'scroll' || v === 'auto';
  for (let node = this; node; ) {
    const style = view.getComputedStyle(node);
    if (style.rotate && style.rotate !== 'none') {
      const parts = style.rotate.trim().split(/\s+/);
      if (!zeroAngle(parts[parts.length - 1])) refuse();
    }
    if (style.perspective && style.perspective !== 'none') refuse();
    if (style.scale && style.scale !== 'none' && style.scale.trim().split(/\s+/).some((p) => parseFloat(p) <= 0)) refuse();
    if (style.transform && style.transform !== 'none') {
      const m = new DOMMatrixReadOnly(style.transform);
      if (!m.is2D || Math.abs(m.b) > 1e-8 || Math.abs(m.c) > 1e-8 || m.a <= 0 || m.d <= 0) refuse();
    }
    if (node !== this) {
      const bounds = node.getBoundingClientRect();
      const [ax, ay] = scaleOf(node, bounds);
      if (clipping(style.overflowX)) {
        left = Math.max(left, bounds.x + node.clientLeft * ax);
        right = Math.min(right, bounds.x + (node.clientLeft + node.clientWidth) * ax);
      }
      if (clipping(style.overflowY)) {
        top = Math.max(top, bounds.y + node.clientTop * ay);
        bottom = Math.min(bottom, bounds.y + (node.clientTop + node.clientHeight) * ay);
      }
    }
    node = node.parentElement || (node.getRootNode() instanceof ShadowRoot ? node.getRootNode().host : null);
  }
  return {x: r.x + this.clientLeft * sx, y: r.y + this.clientTop * sy,
          width: this.clientWidth * sx, height: this.clientHeight * sy, sx, sy, left, top, right, bottom};
})JS";

// Maximum and minimum that ignore a NaN operand.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// Reads the keys in order; the first missing one fails.
template <std::size_t N>
Result<std::array<double, N>> numbers(const Json& value, const std::array<std::string_view, N>& keys) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto read = number(value, keys[i]);
    if (!read) return fail(std::move(read.error()));
    out[i] = *read;
  }
  return out;
}

awaitable<Result<std::array<double, 2>>> evaluate_pair(cdp::CdpClient& client, const std::string& page_session_id,
                                                       const IframeSessions& iframe_sessions,
                                                       const std::string& frame_id, std::string expression,
                                                       std::array<std::string_view, 2> keys) {
  auto evaluating = evaluation::evaluate(client, page_session_id, iframe_sessions, frame_id, std::move(expression));
  auto value = co_await std::move(evaluating);
  if (!value) co_return fail(std::move(value.error()));
  co_return numbers(*value, keys);
}

}  // namespace

Result<double> number(const Json& value, std::string_view key) {
  const Json* found = json::member(value, key);
  if (!found || !found->is_number() || !std::isfinite(found->get<double>()))
    return fail(fmt::format("Frame geometry missing {}", key));
  return found->get<double>();
}

void collect(const Json& node, const std::optional<std::string>& parent, ParentMap& parents) {
  const Json* frame = json::member(node, "frame");
  const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
  if (!id) return;
  std::optional<std::string> own_parent = parent;
  if (!own_parent)
    if (const std::string* listed = json::text_member(*frame, "parentId")) own_parent = *listed;
  if (own_parent) parents.insert_or_assign(*id, *own_parent);
  const Json* children = json::member(node, "childFrames");
  if (!children || !children->is_array()) return;
  for (const Json& child : *children) collect(child, *id, parents);
}

awaitable<Result<Rect>> frame_rect(cdp::CdpClient& client, std::string page_session_id,
                                   const IframeSessions& iframe_sessions, std::string frame_id) {
  auto asking = client.send_command_no_params("Page.getFrameTree", page_session_id);
  auto tree = co_await std::move(asking);
  if (!tree) co_return fail(std::move(tree.error()));
  const Json::json_pointer root_at("/frameTree/frame/id");
  if (!tree->contains(root_at) || !tree->at(root_at).is_string()) co_return fail("Page frame tree has no root");
  const std::string root = tree->at(root_at).get<std::string>();
  ParentMap parents;
  collect((*tree)["frameTree"], std::nullopt, parents);
  for (const auto& [frame, session] : iframe_sessions) {
    auto asking_frame = client.send_command_no_params("Page.getFrameTree", session);
    auto frame_tree = co_await std::move(asking_frame);
    if (frame_tree)
      if (const Json* node = json::member(*frame_tree, "frameTree")) collect(*node, std::nullopt, parents);
  }

  auto sizing = evaluate_pair(client, page_session_id, iframe_sessions, frame_id,
                              "({width: innerWidth, height: innerHeight})", {"width", "height"});
  auto size = co_await std::move(sizing);
  if (!size) co_return fail(std::move(size.error()));
  Rect rect{0, 0, (*size)[0], (*size)[1]};

  std::set<std::string> visited;
  for (std::string current = frame_id;;) {
    if (current == root) {
      auto scrolling = evaluate_pair(client, page_session_id, iframe_sessions, root, "({x: scrollX, y: scrollY})",
                                     {"x", "y"});
      auto scroll = co_await std::move(scrolling);
      if (!scroll) co_return fail(std::move(scroll.error()));
      rect.x += (*scroll)[0];
      rect.y += (*scroll)[1];
      co_return rect;
    }
    if (!visited.insert(current).second) co_return fail("Frame ancestor cycle");
    auto parent_of = parents.find(current);
    if (parent_of == parents.end()) co_return fail(fmt::format("Frame parent detached: {}", current));
    const std::string parent = parent_of->second;

    auto finding = evaluation::session_for_frame(client, page_session_id, iframe_sessions, parent);
    auto parent_session = co_await std::move(finding);
    if (!parent_session) co_return fail(std::move(parent_session.error()));
    auto resolving = element::frame_owner_object_id(client, *parent_session, current);
    auto owner = co_await std::move(resolving);
    if (!owner) co_return fail(std::move(owner.error()));
    Json params{{"objectId", *owner}, {"functionDeclaration", kOwnerGeometry}, {"returnByValue", true}};
    auto calling = client.send_command("Runtime.callFunctionOn", std::move(params), *parent_session);
    auto reply = co_await std::move(calling);
    if (!reply) co_return fail(std::move(reply.error()));
    if (const Json* details = json::member(*reply, "exceptionDetails")) {
      const Json::json_pointer at("/exception/description");
      co_return fail(details->contains(at) && details->at(at).is_string() ? details->at(at).get<std::string>()
                                                                           : std::string("Frame geometry evaluation failed"));
    }
    const Json::json_pointer value_at("/result/value");
    const Json owner_box = reply->contains(value_at) ? reply->at(value_at) : Json(nullptr);
    auto box = numbers<10>(owner_box, {"x", "y", "width", "height", "sx", "sy", "left", "top", "right", "bottom"});
    if (!box) co_return fail(std::move(box.error()));
    const auto [x, y, width, height, sx, sy, left, top, right, bottom] = *box;
    const double x0 = max_of(max_of(rect.x * sx + x, x), left);
    const double y0 = max_of(max_of(rect.y * sy + y, y), top);
    const double x1 = min_of(min_of((rect.x + rect.width) * sx + x, x + width), right);
    const double y1 = min_of(min_of((rect.y + rect.height) * sy + y, y + height), bottom);
    rect = Rect{x0, y0, max_of(x1 - x0, 0), max_of(y1 - y0, 0)};
    if (!(rect.width > 0 && rect.height > 0))
      co_return fail(fmt::format("Frame is outside the visible viewport: {}", frame_id));
    current = parent;
  }
}

}  // namespace corvane::documents::geometry

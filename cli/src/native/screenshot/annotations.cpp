/*
 * Finds the page elements behind snapshot references and turns them into numbered boxes, for
 * drawing over the page and for reporting as JSON. Collection resolves each reference to a browser
 * object, measures it in its own session and shifts the box into the page's viewport. Filtering,
 * the overlay script and the projection all take these raw boxes, which stay unrounded in viewport
 * coordinates until a script or a projected result is built. Drawing and removal share no state
 * except the container's element id in the page.
 */
#include "cli/src/native/screenshot/annotations.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/locate.hpp"
#include "cli/src/native/element/resolve.hpp"
#include "cli/src/runtime/all_at_once.hpp"

namespace corvane::screenshot {
namespace {

using boost::asio::awaitable;
using json::Json;

constexpr std::string_view kObjectGroup = "corvane-annotate";

// The element's box in the viewport of its session's top document: a box in
// a same-process frame is moved by each frame element's content corner.
constexpr std::string_view kSessionRectFunction = R"JS(function () {
  const r = this.getBoundingClientRect();
  let x = r.x, y = r.y;
  try {
    for (let view = this.ownerDocument.defaultView; view && view.frameElement; view = view.parent) {
      const owner = view.frameElement, box = owner.getBoundingClientRect();
      x += box.x + owner.clientLeft;
      y += box.y + owner.clientTop;
    }
  } catch (e) {}
  return {x, y, width: r.width, height: r.height};
})JS";

// Items arrive in viewport coordinates, while the container sits at the document's origin, so the
// scroll offsets are added to each box. An overlay left under the same id is removed first, so
// drawing twice does not stack boxes. The label is 14px high and normally sits above its box; with
// less than 14px of document above, it moves inside. An item at y 5 has its label inside when the
// page is unscrolled, but above when it is scrolled by 100, since dy is then 105.
constexpr std::string_view kOverlayFunction = R"JS((items, id) => {
  const old = document.getElementById(id);
  if (old) old.remove();
  const sx = window.scrollX || 0, sy = window.scrollY || 0;
  const container = document.createElement('div');
  container.id = id;
  container.style.cssText = 'position:absolute;top:0;left:0;width:0;height:0;pointer-events:none;z-index:2147483647;';
  for (const item of items) {
    const dx = item.x + sx, dy = item.y + sy;
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;left:' + dx + 'px;top:' + dy + 'px;width:' + item.width + 'px;height:' +
        item.height + 'px;border:2px solid rgba(255,0,0,0.8);box-sizing:border-box;pointer-events:none;';
    const label = document.createElement('div');
    label.textContent = String(item.number);
    label.style.cssText = 'position:absolute;top:' + (dy < 14 ? '2px' : '-14px') + ';left:-2px;' +
        'background:rgba(255,0,0,0.9);color:#fff;font:bold 11px/14px monospace;padding:0 4px;' +
        'border-radius:2px;white-space:nowrap;';
    box.appendChild(label);
    container.appendChild(box);
  }
  document.documentElement.appendChild(container);
  return true;
})JS";

// A missing overlay is not an error, so this can run when nothing was drawn or the page has
// replaced its document.
constexpr std::string_view kRemovalFunction = R"JS((id) => {
  const overlay = document.getElementById(id);
  if (overlay) overlay.remove();
  return true;
})JS";

// Dumping the id as JSON adds the quotes and escapes that make it a valid JavaScript string
// literal in both scripts.
std::string id_literal() { return json::dump(Json(std::string(kOverlayId))); }

// Sends one script to the session and drops the reply's content; only an error from the command
// itself reaches the caller.
awaitable<Result<void>> evaluate(const std::shared_ptr<cdp::CdpClient>& client, const std::string& session,
                                 std::string expression) {
  cdp::EvaluateParams params{std::move(expression), true, false};
  auto op = client->send_command_typed<Json>("Runtime.evaluate", std::move(params), session);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Result<void>{};
}

// An element to measure: its reference and the session that holds it.
struct Candidate {
  // Both pointers are borrowed from the entry list that collect_annotations holds while it runs,
  // so a candidate must not outlive that list.
  const std::string* ref;
  const snapshot::RefEntry* entry;
  std::string session;
};

// A protocol error and a reply without an object id both become an empty result, so an element
// that has left the page drops out without stopping the others. The arguments are taken by value
// because the coroutine keeps using them after it suspends.
awaitable<std::optional<std::string>> resolve_on(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                 std::int64_t backend_node_id) {
  Json params{{"backendNodeId", backend_node_id}, {"objectGroup", kObjectGroup}};
  auto op = client->send_command("DOM.resolveNode", std::move(params), std::move(session));
  auto reply = co_await std::move(op);
  if (!reply) co_return std::nullopt;
  const Json* object = json::member(*reply, "object");
  const std::string* id = object ? json::text_member(*object, "objectId") : nullptr;
  if (!id) co_return std::nullopt;
  co_return *id;
}

// Folds a failed call and a page that gave no rectangle into the same empty result, since
// collection skips the element either way.
awaitable<std::optional<Rect>> measure(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                       std::string object_id) {
  auto measuring = get_rect_for_object(std::move(client), std::move(session), std::move(object_id));
  auto rect = co_await std::move(measuring);
  co_return rect ? *rect : std::nullopt;
}

}  // namespace

// The function runs in the page with the resolved object as its `this`, which is how it reaches
// the element without a selector.
awaitable<Result<std::optional<Rect>>> get_rect_for_object(std::shared_ptr<cdp::CdpClient> client,
                                                           std::string session_id, std::string object_id) {
  cdp::CallFunctionOnParams params{std::string(kSessionRectFunction), std::move(object_id), std::nullopt, true,
                                   false};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(params),
                                                            std::move(session_id));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  // A reply without a value is a successful call that found no rectangle, so it is kept apart from
  // the protocol failure above.
  if (!reply->result.value) co_return std::optional<Rect>();
  co_return parse_rect(*reply->result.value);
}

std::uint64_t reference_number(std::string_view ref_id) {
  if (ref_id.size() < 2 || ref_id.front() != 'e') return 0;
  std::string_view digits = ref_id.substr(1);
  // std::from_chars does not accept a leading plus, so one is removed here. "e+7" gives 7, while
  // "e+" leaves no digits and "e++7" fails the digit check, so both give 0.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number beyond 64 bits makes from_chars report an error, so "e18446744073709551616" gives 0
  // and not a wrapped value.
  return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

std::int64_t round_to_int(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Converting an out-of-range double to an integer is undefined behaviour, so the limits are
  // tested before the cast. The bound is 2^63, which a double holds exactly; the largest 64-bit
  // integer, one less, has no exact double, hence >= here.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::optional<Rect> parse_rect(const Json& value) {
  Rect rect;
  for (auto [key, slot] : {std::pair{"x", &rect.x}, {"y", &rect.y}, {"width", &rect.width}, {"height", &rect.height}}) {
    const Json* member = json::member(value, key);
    // One missing or non-numeric member rejects the whole rectangle, so callers never see a partly
    // filled one. Whole numbers such as 12 are accepted and read as doubles.
    if (!member || !member->is_number()) return std::nullopt;
    *slot = member->get<double>();
  }
  return rect;
}

awaitable<std::vector<RawAnnotation>> collect_annotations(std::shared_ptr<cdp::CdpClient> client,
                                                          std::string page_session_id,
                                                          const snapshot::RefMap& ref_map,
                                                          const IframeSessions& iframe_sessions) {
  const auto entries = ref_map.entries_sorted();
  std::vector<Candidate> candidates;
  // Entries without a backend node id are passed over, because that id is the only handle used to
  // resolve an element here.
  for (const auto& [ref, entry] : entries)
    if (entry.backend_node_id)
      candidates.push_back(
          {&ref, &entry, element::resolve_frame_session(entry.frame_id, page_session_id, iframe_sessions)});
  std::vector<RawAnnotation> found;
  if (candidates.empty()) co_return found;

  // The callbacks capture by reference, so the candidates and the client must stay in place until
  // the await below has finished. Results are matched to candidates by index.
  auto resolving = runtime::all_at_once<std::optional<std::string>>(candidates.size(), [&](std::size_t i) {
    return resolve_on(client, candidates[i].session, *candidates[i].entry->backend_node_id);
  });
  auto objects = co_await std::move(resolving);
  // Maps positions in the measuring batch back to candidates. If the second of three candidates
  // fails to resolve, this holds {0, 2}, and rects[1] then belongs to candidates[2].
  std::vector<std::size_t> resolved;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (objects[i] && *objects[i]) resolved.push_back(i);

  auto measuring = runtime::all_at_once<std::optional<Rect>>(resolved.size(), [&](std::size_t k) {
    const std::size_t i = resolved[k];
    return measure(client, candidates[i].session, **objects[i]);
  });
  auto rects = co_await std::move(measuring);

  // Where each frame session's viewport sits in the page's; a session whose
  // place cannot be found loses its elements.
  std::map<std::string, std::optional<std::pair<double, double>>> offsets;
  // Walking in candidate order keeps the result in the order of the sorted entries, whatever order
  // the replies came in.
  for (std::size_t k = 0; k < resolved.size(); ++k) {
    if (!rects[k] || !*rects[k]) continue;
    const Rect& rect = **rects[k];
    if (!(rect.width > 0 && rect.height > 0)) continue;
    const Candidate& candidate = candidates[resolved[k]];
    auto offset = offsets.find(candidate.session);
    // The offset is looked up once per session and a failure is stored too, so many elements in
    // one unreachable frame cost a single attempt.
    if (offset == offsets.end()) {
      auto locating = element::session_viewport_offset(client, page_session_id, candidate.session, iframe_sessions);
      auto located = co_await std::move(locating);
      offset = offsets.emplace(candidate.session, located ? std::optional(*located) : std::nullopt).first;
    }
    if (!offset->second) continue;
    const snapshot::RefEntry& entry = *candidate.entry;
    // The size is kept and only the corner moves: a box at (10, 20) in a frame whose viewport
    // starts at (100, 50) is stored at (110, 70).
    found.push_back(RawAnnotation{*candidate.ref, entry.role,
                                  entry.name.empty() ? std::nullopt : std::optional(entry.name),
                                  reference_number(*candidate.ref), rect.x + offset->second->first,
                                  rect.y + offset->second->second, rect.width, rect.height});
  }
  co_return found;
}

std::vector<RawAnnotation> filter_annotations(std::vector<RawAnnotation> annotations, const std::optional<Rect>& scope) {
  if (scope) {
    const Rect& s = *scope;
    // A scope without area overlaps nothing with a positive area.
    const bool area = s.width > 0 && s.height > 0;
    // The comparisons are strict, so boxes that merely touch the scope are dropped. With a scope
    // from x 0 to 100, a box starting at x 100 goes and one starting at 99 can stay.
    std::erase_if(annotations, [&](const RawAnnotation& a) {
      return !(area && a.x < s.x + s.width && s.x < a.x + a.width && a.y < s.y + s.height && s.y < a.y + a.height);
    });
  }
  // Ids that reference_number could not read all carry number 0; the stable sort puts them first
  // in their incoming order.
  std::stable_sort(annotations.begin(), annotations.end(),
                   [](const RawAnnotation& a, const RawAnnotation& b) { return a.number < b.number; });
  return annotations;
}

std::string overlay_script(const std::vector<RawAnnotation>& annotations) {
  Json items = Json::array();
  for (const RawAnnotation& a : annotations)
    items.push_back(Json{{"number", a.number},
                         {"x", round_to_int(a.x)},
                         {"y", round_to_int(a.y)},
                         {"width", round_to_int(a.width)},
                         {"height", round_to_int(a.height)}});
  // The page functions are passed as arguments and not as the format string, so fmt leaves their
  // many braces alone.
  return fmt::format("({})({}, {})", kOverlayFunction, json::dump(items), id_literal());
}

std::string overlay_removal_script() { return fmt::format("({})({})", kRemovalFunction, id_literal()); }

// The awaitable does not start until it is awaited, and the list is taken by reference, so the
// caller must keep the list alive until then. The script is built before the first suspension.
awaitable<Result<void>> inject_annotation_overlay(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                  const std::vector<RawAnnotation>& annotations) {
  auto drawing = evaluate(client, session_id, overlay_script(annotations));
  co_return co_await std::move(drawing);
}

awaitable<void> remove_annotation_overlay(std::shared_ptr<cdp::CdpClient> client, std::string session_id) {
  auto removing = evaluate(client, session_id, overlay_removal_script());
  // The outcome is ignored on purpose of the signature: callers get no error to handle when the
  // page can no longer be reached.
  co_await std::move(removing);
}

std::vector<ScreenshotAnnotation> project_annotations(const std::vector<RawAnnotation>& annotations,
                                                      const std::optional<Rect>& anchor,
                                                      const std::optional<std::pair<double, double>>& scroll) {
  std::vector<ScreenshotAnnotation> out;
  out.reserve(annotations.size());
  for (const RawAnnotation& a : annotations) {
    double x = a.x, y = a.y;
    // The anchor wins when both are given. With an anchor at x 100, a box at x 110 lands at 10;
    // without one, a vertical scroll of 300 takes y 20 to 320.
    if (anchor) {
      x -= anchor->x;
      y -= anchor->y;
    } else if (scroll) {
      x += scroll->first;
      y += scroll->second;
    }
    // Rounding comes after the shift so that fractions add up first: 10.4 moved by 0.4 becomes 11,
    // where rounding beforehand would give 10.
    out.push_back(ScreenshotAnnotation{
        a.ref, a.number, a.role, a.name,
        AnnotationBox{round_to_int(x), round_to_int(y), round_to_int(a.width), round_to_int(a.height)}});
  }
  return out;
}

Json annotations_json(const std::vector<ScreenshotAnnotation>& annotations) {
  Json out = Json::array();
  for (const ScreenshotAnnotation& a : annotations) {
    Json item{{"ref", a.ref},
              {"number", a.number},
              {"role", a.role},
              {"box", Json{{"x", a.box.x}, {"y", a.box.y}, {"width", a.box.width}, {"height", a.box.height}}}};
    // An unnamed element has no "name" key at all, so readers must test for the key and not for
    // null.
    if (a.name) item["name"] = *a.name;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace corvane::screenshot

/*
 * Reads a box or computed styles by running a small script on one element. Both readers go through
 * value_on, which resolves the target to a remote object and then calls the script in that
 * object's session. A failure of either step is passed on unchanged. A reply without a value is no
 * failure there: each reader decides what that means.
 */
#include "cli/src/native/element/queries.hpp"

#include <fmt/format.h>

#include "cli/src/native/element/page_call.hpp"

namespace corvane::element {

using boost::asio::awaitable;
using json::Json;

namespace {

// The numbers are copied into a plain object because a DOMRect exposes them through prototype
// accessors, which a by-value reply does not carry.
constexpr std::string_view kBoundingBox =
    "function() { const r = this.getBoundingClientRect();"
    " return { x: r.x, y: r.y, width: r.width, height: r.height }; }";

constexpr std::string_view kAllStyles =
    "function() { const s = window.getComputedStyle(this); const result = {};"
    " for (let i = 0; i < s.length; i++) result[s[i]] = s.getPropertyValue(s[i]); return result; }";

// The names are dumped as a JSON array, which is also a JavaScript array literal, so quotes inside
// a name stay escaped. For one name, color, the script holds const props = ["color"]. The doubled
// braces are fmt's escape for single ones.
std::string listed_styles(const std::vector<std::string>& properties) {
  return fmt::format(
      "function() {{ const s = window.getComputedStyle(this); const result = {{}}; const props = {};"
      " for (const name of props) result[name] = s.getPropertyValue(name); return result; }}",
      json::dump(Json(properties)));
}

// The value the function gave on the element, if any.
awaitable<Result<std::optional<Json>>> value_on(std::shared_ptr<cdp::CdpClient> client,
                                                const snapshot::RefMap& ref_map, std::string page_session_id,
                                                const IframeSessions& iframe_sessions, std::string target,
                                                std::string function) {
  auto resolving = resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                             std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto calling = call_function_on(client, std::move(*object), std::move(function));
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::move(reply->result.value);
}

}  // namespace

awaitable<Result<Json>> get_element_bounding_box(std::shared_ptr<cdp::CdpClient> client,
                                                 const snapshot::RefMap& ref_map, std::string page_session_id,
                                                 const IframeSessions& iframe_sessions, std::string target) {
  // The target is copied here, not moved, because the message below still needs it.
  auto reading = value_on(std::move(client), ref_map, std::move(page_session_id), iframe_sessions, target,
                          std::string(kBoundingBox));
  auto value = co_await std::move(reading);
  if (!value) co_return fail(std::move(value.error()));
  if (!*value) co_return fail(fmt::format("Could not get bounding box for: {}", target));
  co_return std::move(**value);
}

awaitable<Result<Json>> get_element_styles(std::shared_ptr<cdp::CdpClient> client, const snapshot::RefMap& ref_map,
                                           std::string page_session_id, const IframeSessions& iframe_sessions,
                                           std::string target, std::optional<std::vector<std::string>> properties) {
  // An empty list is still a list: the script loops over nothing and gives {}. Only an absent list
  // selects every computed property.
  std::string function = properties ? listed_styles(*properties) : std::string(kAllStyles);
  auto reading = value_on(std::move(client), ref_map, std::move(page_session_id), iframe_sessions,
                          std::move(target), std::move(function));
  auto value = co_await std::move(reading);
  if (!value) co_return fail(std::move(value.error()));
  co_return value->value_or(Json());
}

}  // namespace corvane::element

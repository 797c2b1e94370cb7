/*
 * Dispatches events and scrolls by running small page functions. An event goes through
 * run_on_element, with its type and dictionary written into the function's source. Scrolling
 * evaluates an expression in the page's session when there is no target, and otherwise resolves
 * the element and calls a function on it with the distances as arguments.
 */
#include "cli/src/native/interaction/focus_scroll.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/page_call.hpp"
#include "cli/src/native/interaction/element_call.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;
using json::Json;

awaitable<Result<void>> dispatch_event(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                       std::string target, const snapshot::RefMap& ref_map,
                                       const element::IframeSessions& iframe_sessions, std::string event_type,
                                       std::optional<Json> init) {
  // Dumping the type as JSON quotes and escapes it, so it stays one string literal inside the
  // source: a type of click gives new Event("click", { bubbles: true }). The doubled braces are
  // fmt's escape for single ones.
  std::string function = fmt::format("function() {{ this.dispatchEvent(new Event({}, {})); }}",
                                     json::dump(Json(std::move(event_type))),
                                     init ? json::dump(*init) : std::string("{ bubbles: true }"));
  auto running = run_on_element(std::move(client), std::move(page_session_id), std::move(target), ref_map,
                                iframe_sessions, std::move(function), Thrown::fails);
  co_return co_await std::move(running);
}

awaitable<Result<void>> scroll(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                               std::optional<std::string> target, double dx, double dy,
                               const snapshot::RefMap& ref_map, const element::IframeSessions& iframe_sessions) {
  if (!target) {
    cdp::EvaluateParams params{fmt::format("window.scrollBy({}, {})", plain_decimal(dx), plain_decimal(dy)), true,
                               false};
    auto op = client->send_command_typed<Json>("Runtime.evaluate", std::move(params), std::move(page_session_id));
    // Only a protocol failure is passed on; the content of the reply is not examined, and the
    // element path below does the same.
    if (auto sent = co_await std::move(op); !sent) co_return fail(std::move(sent.error()));
    co_return Result<void>{};
  }
  auto resolving = element::resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                                      std::move(*target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto calling = element::call_function_on(client, std::move(*object), "function(dx, dy) { this.scrollBy(dx, dy); }",
                                           {Json(dx), Json(dy)});
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Result<void>{};
}

std::string plain_decimal(double value) {
  char buffer[400];  // the longest fixed form of a double is 309 digits and a sign
  // Without a precision to_chars picks the shortest digits that read back equal, and the fixed
  // format spells out large values: 1e21 becomes a 1 followed by 21 zeros. It writes no
  // terminator, so the string is built from the two pointers.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace corvane::interaction

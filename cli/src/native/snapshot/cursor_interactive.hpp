#pragma once
// The cursor-interactive scan: finds the page elements that behave like
// controls (pointer cursor, click handler, tab index, editable region) while
// the accessibility tree gives them no interactive role, and maps them to
// their backend DOM node ids.
//
// The page script marks each element found with "data-__cv-ci" = a random
// per-scan token, ":" and its index; the host reads the marks back through
// the DOM domain and removes only the marks of this scan. An index found on
// two nodes (a page copying a mark) is dropped, so a page cannot move an
// element's details onto a node of its choosing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/snapshot/cursor_element.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::snapshot {

inline constexpr std::string_view kCursorMarker = "data-__cv-ci";

// Scans the page of `session_id` (its main document). Fails only when the
// scan script, DOM.getDocument or DOM.querySelectorAll fails.
boost::asio::awaitable<Result<CursorElements>> find_cursor_interactive_elements(
    std::shared_ptr<cdp::CdpClient> client, std::string session_id);

// The same in steps, so that a caller can send its own reads among them.
// Started together, the marks' query first and the scan after it (other
// commands between them allowed), they cost one round trip and the scan:
// the query sends DOM.getDocument at once and DOM.querySelectorAll on its
// answer, after the scan, so the page answers it once the marks are set.
// Then `read_cursor_marks` reads the marks back and removes them, one more
// round trip when there are any.
struct CursorScan {
  std::shared_ptr<cdp::CdpClient> client;
  std::string session_id;
  std::string token;  // random, per scan
};
CursorScan begin_cursor_scan(std::shared_ptr<cdp::CdpClient> client, std::string session_id);
// The answer of DOM.querySelectorAll for the scan's marks.
boost::asio::awaitable<Result<json::Json>> query_cursor_marks(CursorScan scan);
// The scan script's records; run in the default context `context` where
// given (a call the browser compiles once), else in the main document.
boost::asio::awaitable<Result<json::Json>> run_cursor_scan(CursorScan scan,
                                                           std::optional<std::int64_t> context = std::nullopt);
boost::asio::awaitable<Result<CursorElements>> read_cursor_marks(CursorScan scan, Result<json::Json> queried,
                                                                 Result<json::Json> scanned);
// The marks' query once the scan has answered, then `read_cursor_marks`.
boost::asio::awaitable<Result<CursorElements>> read_back_cursor_marks(CursorScan scan, Result<json::Json> scanned);
// Or, where the marked nodes are known otherwise (mark index -> backend
// node id), the scan's records of those nodes; then the marks removed, where
// the scan set any (sent, its answer not waited for).
Result<CursorElements> cursor_elements_at(const std::vector<std::pair<std::size_t, std::int64_t>>& nodes,
                                          const Result<json::Json>& scanned);
boost::asio::awaitable<void> remove_cursor_marks(CursorScan scan, const Result<json::Json>& scanned);

// The value of `expression` in the session's main document, or in the
// script context `context` (null when it has none); fails only when the
// protocol does.
boost::asio::awaitable<Result<json::Json>> evaluate(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                    std::string expression,
                                                    std::optional<std::int64_t> context = std::nullopt);
// The value `function_declaration` answers when called with `arguments` in
// the script context `context`; fails only when the protocol does. A
// declaration that does not change between calls is compiled once by the
// browser, where an expression holding the arguments is compiled anew.
boost::asio::awaitable<Result<json::Json>> call_function(std::shared_ptr<cdp::CdpClient> client,
                                                         std::string session_id, std::string function_declaration,
                                                         std::vector<json::Json> arguments, std::int64_t context);
// The same with arguments that may be objects of that context.
boost::asio::awaitable<Result<json::Json>> call_function(std::shared_ptr<cdp::CdpClient> client,
                                                         std::string session_id, std::string function_declaration,
                                                         std::vector<cdp::CallArgument> arguments,
                                                         std::int64_t context);

// The details of one page-side record; flags that are missing or not
// booleans count as false.
CursorElementInfo cursor_element_info(const json::Json& record);

// The index carried by a mark of the scan with `token` ("{token}:{index}",
// an optional "+" before the digits); nothing for any other value.
std::optional<std::size_t> parse_cursor_mark(std::string_view value, std::string_view token);

}  // namespace corvane::snapshot

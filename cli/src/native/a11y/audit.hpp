#pragma once
// The accessibility audit: the bundled rules library run in a private
// isolated world of every frame of the page, frame by frame through its
// partial-run interface, finished in the top frame. Nothing of the library
// stays in a world after an evaluation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/a11y/frame_targets.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::a11y {

inline constexpr std::string_view kAxeVersion = "4.12.1";
inline constexpr std::string_view kAuditWorldName = "__corvane_a11y_4_12_1__";

// "Runtime.evaluate" bound to one execution context.
struct ContextEvaluateParams {
  std::string expression;
  bool returnByValue = true;
  bool awaitPromise = true;
  std::optional<std::int64_t> contextId;

  static constexpr auto json_record() {
    using R = ContextEvaluateParams;
    return json::record("ContextEvaluateParams", json::field("expression", &R::expression),
                        json::field("returnByValue", &R::returnByValue),
                        json::field("awaitPromise", &R::awaitPromise), json::field("contextId", &R::contextId));
  }
};

struct IsolatedFrameWorld {
  std::string session_id;
  std::int64_t execution_context_id = 0;
};

// The library's browser build.
std::string_view axe_source();

// Pieces of `tags` split at ",", trimmed, empty ones dropped.
std::vector<std::string> tag_values(std::string_view tags);

// The partial run in one frame: {partial, frameContexts} as JSON text, or
// {error}.
std::string partial_expression(const std::vector<std::string>& tags, const std::optional<std::string>& selector,
                               const std::optional<Json>& frame_context, bool iframes_off);
// The full run in the top frame (the fallback): the report as JSON text.
std::string run_expression(const std::vector<std::string>& tags, const std::optional<std::string>& selector);
// The partial results finished in the top frame: the report as JSON text.
std::string finish_expression(const Json& partials, const std::vector<std::string>& tags,
                              const std::optional<std::string>& selector);
// The element that owns a child frame, from the frame entry's `selector`
// path; fails when the entry has no non-empty selector array.
Result<std::string> frame_owner_expression(const Json& frame_entry);

// The JSON a page answered as text; "a11y returned non-string value" or
// "a11y returned invalid JSON: {}" otherwise.
Result<Json> parse_audit_result(const Json& value);

boost::asio::awaitable<Result<IsolatedFrameWorld>> create_isolated_frame_context(cdp::CdpClient& client,
                                                                                const FrameTarget& target,
                                                                                std::string world_name);
// The value of an expression evaluated by value (promises awaited) in a world.
boost::asio::awaitable<Result<Json>> evaluate(cdp::CdpClient& client, std::string session_id,
                                              std::int64_t context_id, std::string expression);

// The report object of the page behind `page_session_id`, or the object
// holding the page's `error`, or a failure.
boost::asio::awaitable<Result<Json>> run_audit(cdp::CdpClient& client, std::string page_session_id,
                                              std::optional<std::string> tags, std::optional<std::string> selector,
                                              IframeSessions iframe_sessions);

}  // namespace corvane::a11y

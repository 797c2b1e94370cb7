#pragma once
// The WebMCP bridge's stateless pieces: sizes of compact JSON text, bounded
// texts, frame origins, tool look-up and input checks, and the coded
// messages of protocol failures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/webmcp/runtime_state.hpp"

namespace corvane::webmcp {

namespace codes {
inline constexpr std::string_view kUnsupported = "webmcp_unsupported";
inline constexpr std::string_view kInvalidTool = "webmcp_invalid_tool";
inline constexpr std::string_view kOutputTooLarge = "webmcp_output_too_large";
inline constexpr std::string_view kInvalidInput = "webmcp_invalid_input";
inline constexpr std::string_view kToolNotFound = "webmcp_tool_not_found";
inline constexpr std::string_view kAmbiguousTool = "webmcp_ambiguous_tool";
inline constexpr std::string_view kInvokeFailed = "webmcp_invoke_failed";
inline constexpr std::string_view kCancelFailed = "webmcp_cancel_failed";
inline constexpr std::string_view kInvocationNotActive = "webmcp_invocation_not_active";
inline constexpr std::string_view kInvocationNotFound = "webmcp_invocation_not_found";
inline constexpr std::string_view kContextChanged = "webmcp_context_changed";
inline constexpr std::string_view kTooManyInvocations = "webmcp_too_many_invocations";
}  // namespace codes

// "{code}: {text}".
std::string coded(std::string_view code, std::string_view text);

// The length of the value's compact text (UTF-8, sorted keys); fails with
// the writer's text on a string that is not UTF-8.
Result<std::size_t> serialized_size(const Json& value);
// The length of a string written as a JSON string, quotes included.
std::size_t string_size(std::string_view text);

// The text, or its first `maximum` bytes cut back to a character boundary
// followed by "\n[truncated: showing {kept} of {full} bytes]".
std::string bounded_string(std::string_view text, std::size_t maximum);

// The origin of a protocol frame object: `securityOrigin` unless empty or
// "://", else that of `url` (the text itself when it does not parse).
std::optional<std::string> frame_origin(const Json& frame);
// The origin of a page URL: its ASCII serialization when it parses, else the text.
std::string url_origin(std::string_view url);

// The one tool of that name (and frame), or the not-found or ambiguous message.
Result<ToolRecord> resolve_tool(const std::vector<ToolRecord>& tools, std::string_view name,
                                const std::optional<std::string>& frame_id);
// An invocation input: a JSON object of at most 1 MiB of text.
Result<void> validate_input(const Json& params);

std::string unsupported_error(std::string_view detail);
// The failure text of `WebMCP.invokeTool` or `WebMCP.cancelInvocation` as a coded message.
std::string invoke_error(std::string_view failure);
std::string cancel_error(std::string_view failure);
std::string context_changed_error();
std::string unknown_invocation_error(std::string_view id);

// The wait of an invocation command; 0 ms counts as 1, and a wait beyond the
// clock's range is its longest.
Clock::duration timeout_duration(std::uint64_t milliseconds);

}  // namespace corvane::webmcp

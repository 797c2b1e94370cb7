#pragma once
// The response envelope every command is answered with, its failure codes,
// and the advice that replaces common element failures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

using Json = json::Json;

// Failure codes of the envelope's `code` key.
namespace codes {
inline constexpr std::string_view kTabGone = "tab_gone";
inline constexpr std::string_view kFrameDetached = "frame_detached";
inline constexpr std::string_view kStaleRef = "stale_ref";
inline constexpr std::string_view kFrameScope = "frame_scope";
inline constexpr std::string_view kUnknownRef = "unknown_ref";
inline constexpr std::string_view kExecutionCancelled = "execution_cancelled";
inline constexpr std::string_view kExecutionTimeout = "execution_timeout";
}  // namespace codes

// The command's `id` when it is text, else "".
std::string command_id(const Json& command);

// {id, success: true, data}.
Json success_response(std::string_view id, Json data);
// {id, success: false, error}, plus `code` "tab_gone" or "webmcp_..." when the
// message carries one (`envelope_error_code`).
Json error_response(std::string_view id, std::string_view message);
// `error_response` with `code` set to the given code.
Json coded_error_response(std::string_view id, std::string_view message, std::string_view code);

// "tab_gone" for a message beginning "tab_gone:"; the text before the first
// ": " of a message beginning "webmcp_"; otherwise nothing.
std::optional<std::string> envelope_error_code(std::string_view message);
// The code a handler's own message carries, judged before any rewriting:
// "frame_detached" or "stale_ref"; otherwise nothing.
std::optional<std::string> handler_failure_code(std::string_view handler_message);
// The envelope of a handler failure: `error_response` of the advice form of
// the message, then the handler's own code in place of any other. A failed
// "launch" or "read" keeps its whole text (the browser's or the site's words
// are the cause), and "responsebody" its own time-out, which names the URL.
Json handler_error_response(std::string_view id, std::string_view action, std::string_view handler_message);
// Sets "unknown_ref" when the response's final `error` contains "Unknown ref:".
void apply_unknown_ref_code(Json& response);

// Rewrites common element failures into advice for an agent (compared in
// lower case, first rule wins); other messages come back unchanged.
std::string to_ai_friendly_error(std::string_view message);

// What the lifecycle block reports of the session.
struct SessionLifecycle {
  std::string restore_status;
  std::string save_status;
  bool browser_launched = false;  // the session holds a browser
  std::string engine;
  std::optional<std::uint64_t> launch_hash;
};

// How the dispatcher came by the browser for this command.
struct LaunchFlags {
  bool reused = false;
  bool launched = false;
  bool relaunched = false;
};

// Adds `lifecycle` to the `data` object of a successful response (replacing an
// earlier one); anything else is left alone. The data's own `reused`,
// `launched` and `relaunchedBrowser` count when they are true.
void inject_lifecycle(Json& response, const SessionLifecycle& session, LaunchFlags flags);

// The text items of the command's array under `key`, in order; nothing when the
// value is missing or not an array.
std::optional<std::vector<std::string>> string_array_from_command(const Json& command, std::string_view key);

// A page script's JSON text parsed: "{} returned non-string value" for a value
// that is not text, "{} returned invalid JSON: {}" for text that does not parse.
Result<Json> parse_json_string(const Json& value, std::string_view label);

}  // namespace corvane::actions

#pragma once
// The WebMCP registry of an engine: the tools each page declares (per page
// protocol session and frame, with the frames' origins and one tool error per
// page), the tool invocations the commands start, the outcome of enabling
// observation per session and the tools last reported in a response context.
// Touched only under the engine mutex; it holds no connection and sends
// nothing. Failures are coded messages ("webmcp_...: text").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::webmcp {

using Json = json::Json;
using Clock = std::chrono::steady_clock;

// Bounds of one page's tools and of one invocation's input.
inline constexpr std::size_t kMaxToolBytes = 262'144;
inline constexpr std::size_t kMaxToolsPerPage = 512;
inline constexpr std::size_t kMaxPageToolBytes = 2'097'152;
inline constexpr std::size_t kMaxInputBytes = 1'048'576;
// Bounds of the invocation tables and of a completion.
inline constexpr std::size_t kMaxInvocations = 128;
inline constexpr std::size_t kMaxEarlyCompletions = 128;
inline constexpr std::size_t kMaxOutputBytes = 2'097'152;
inline constexpr std::size_t kOutputPreviewBytes = 65'536;
inline constexpr std::size_t kMaxErrorBytes = 65'536;

// One declared tool. Written on its own its keys come in declaration order;
// `size` is that text's length, kept with the record so the page bounds need
// no second serialization.
struct ToolRecord {
  std::string name;
  std::string description;
  Json inputSchema = Json::object();
  Json annotations = Json::object();
  std::string origin;
  std::string frameId;
  std::optional<std::int64_t> backendNodeId;
  std::size_t size = 0;

  // The record as a generic object (sorted keys), `backendNodeId` only when present.
  Json to_json() const;
  bool operator==(const ToolRecord&) const = default;
};

// The compact text length of `record` written with its keys in declaration order.
std::size_t record_size(const ToolRecord& record);

// The outcome of one `WebMCP.toolResponded`, bounded, before it is applied.
struct InvocationCompletion {
  std::string rawStatus;
  std::string status;
  std::optional<Json> output;
  bool outputTruncated = false;
  std::optional<std::uint64_t> originalOutputBytes;
  std::optional<std::string> error;
};

// One invocation, from "pending" to "completed", "canceled", "failed" or
// "timed_out".
struct InvocationRecord {
  std::string invocationId;
  std::string toolName;
  std::string frameId;
  std::string origin;
  std::string status;
  std::optional<std::string> rawStatus;
  std::optional<Json> output;
  bool outputTruncated = false;
  std::optional<std::uint64_t> originalOutputBytes;
  std::optional<std::string> error;
  Clock::time_point started_at;
  std::optional<Clock::time_point> finished_at;

  static InvocationRecord pending(std::string invocation_id, std::string tool_name, std::string frame_id,
                                  std::string origin);
  void apply_completion(InvocationCompletion completion);
  void mark_timed_out();
  void mark_context_changed();
  bool is_pending() const { return status == "pending"; }
  Json to_json() const;
};

// A page's tools, keyed by (frameId, name).
struct ToolKeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const {
    const std::size_t first = std::hash<std::string>{}(key.first);
    return first ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
  }
};
using PageTools = std::unordered_map<std::pair<std::string, std::string>, ToolRecord, ToolKeyHash>;

class RuntimeState {
 public:
  // --- tools ---
  // Validates, bounds and stores the tools of a `WebMCP.toolsAdded`; a tool
  // without a recorded frame origin gets `default_origin`.
  void apply_tools_added(const std::string& scope, const Json& params, std::string_view default_origin);
  void apply_tools_removed(const std::string& scope, const Json& params);
  void update_frame_origin(const std::string& scope, const std::string& frame_id, const std::string& origin);
  // Fails the frame's pending invocations, then drops its tools and origin.
  void clear_frame_scope(const std::string& scope, const std::string& frame_id);
  void clear_page_tools(const std::string& scope);
  // Everything, invocations included; pending invocations vanish unmarked.
  void clear_all();
  // The page's tool error becomes or stops being a bounds error.
  void validate_tool_bounds(const std::string& scope);
  // Copies sorted by name, then frameId; or the page's tool error.
  Result<std::vector<ToolRecord>> tools(const std::string& scope) const;
  bool has_tool_error(const std::string& scope) const { return tool_errors.contains(scope); }

  // --- invocations ---
  Result<void> ensure_capacity();
  Result<void> insert(InvocationRecord record);
  void apply_response(const Json& params);
  // Fails every pending invocation with the context-changed error and drops
  // the early completions; finished records stay.
  void clear_invocations();
  InvocationRecord* invocation(const std::string& id);

  // --- response context ---
  // A ready context when the page's (allowed) tools differ from those last
  // reported, else nothing.
  std::optional<Json> context_update(const std::string& scope, const std::vector<ToolRecord>& tools);
  // The unavailable context once after tools were reported, else nothing.
  std::optional<Json> context_unavailable();

  // Changes with every change of tools, tool errors or the last context, so
  // the context step can tell that nothing moved without copying tools.
  std::uint64_t generation() const { return generation_; }

  std::unordered_map<std::string, PageTools> page_tools;  // by scope
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> frame_origins;  // scope -> frame -> origin
  std::unordered_map<std::string, std::string> tool_errors;  // by scope
  // How enabling observation of a session ended: success or its failure.
  std::unordered_map<std::string, Result<void>> enable_results;
  // The scope and tools of the last ready context with tools.
  std::optional<std::pair<std::string, std::vector<ToolRecord>>> last_context;

  std::unordered_map<std::string, InvocationRecord> invocations;
  std::deque<std::string> invocation_order;  // oldest first
  std::unordered_map<std::string, InvocationCompletion> early_completions;
  std::deque<std::string> early_completion_order;  // oldest first

  // What the context step last compared: registry generation, scope and the
  // domain filter's entries. Equal again: nothing to report.
  struct ContextMark {
    std::uint64_t generation = 0;
    std::string scope;
    std::vector<std::string> filter;
    bool operator==(const ContextMark&) const = default;
  };
  std::optional<ContextMark> context_mark;

 private:
  void changed() { ++generation_; }
  std::uint64_t generation_ = 0;
};

}  // namespace corvane::webmcp

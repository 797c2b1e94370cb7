#pragma once
// The WebMCP registry of a session: the tool invocations in flight and the
// completions that arrived before anyone claimed them.

#include <map>
#include <optional>
#include <string>

#include "cli/src/util/json.hpp"

namespace corvane::webmcp {

// One invocation and how it ended; `ended` without `outcome` means it ended
// without an answer (for example by a change of context).
struct InvocationRecord {
  std::string tool;
  bool ended = false;
  std::string end_reason;
  json::Json outcome;
};

class RuntimeState {
 public:
  // Marks every pending invocation as ended by a change of context and drops
  // unclaimed completions. Never fails.
  void clear_invocations();

  std::map<std::string, InvocationRecord> invocations;  // by invocation id
  std::map<std::string, json::Json> early_completions;  // by invocation id
  std::map<std::string, std::string> frame_origins;     // frame id -> origin
  // How enabling the observation of a page session ended: its failure text,
  // none when it succeeded. Kept until the page goes.
  std::map<std::string, std::optional<std::string>> observation_outcomes;  // by page session id
};

inline constexpr const char* kContextChanged = "context_changed";

}  // namespace corvane::webmcp

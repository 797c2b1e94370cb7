#pragma once
// Frame-aware document state of one protocol connection: the execution
// contexts the browser has announced (by session and frame), the selected
// frame and the strict element-reference flag. The connection's reader keeps
// the context table current with `apply`; the rest of the engine reads and
// changes the state through the client. Every member has its own short lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/src/native/cdp/wire.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::documents {

// One execution context as "Runtime.executionContextCreated" describes it.
struct ExecutionContext {
  std::int64_t id = 0;
  std::string unique_id;
  std::string frame_id;
  bool is_default = false;
};

// "Runtime.evaluate" inside one execution context (the accessibility audit's
// evaluations); `contextId` is left out when absent.
struct ContextEvaluateParams {
  std::string expression;
  bool returnByValue = false;
  bool awaitPromise = false;
  std::optional<std::int64_t> contextId;

  static constexpr auto json_record() {
    return json::record("ContextEvaluateParams", json::field("expression", &ContextEvaluateParams::expression),
                        json::field("returnByValue", &ContextEvaluateParams::returnByValue),
                        json::field("awaitPromise", &ContextEvaluateParams::awaitPromise),
                        json::field("contextId", &ContextEvaluateParams::contextId));
  }
};

class ClientDocuments {
 public:
  // Brings the context table up to date from one event; other events leave
  // it unchanged. Never waits and never fails.
  void apply(const cdp::CdpEvent& event);

  // The contexts of a frame in a session ("" for the browser's own session),
  // in the order they were created.
  std::vector<ExecutionContext> contexts(std::string_view session_id, std::string_view frame_id) const;
  // The frame's default context, if the browser has announced it.
  std::optional<ExecutionContext> default_context(std::string_view session_id, std::string_view frame_id) const;

  // The frame that frame-aware evaluation targets; nothing for the main frame.
  std::optional<std::string> selected_frame() const;
  void select_frame(std::optional<std::string> frame_id);

  bool strict_refs() const;
  void set_strict_refs(bool on);

 private:
  using Key = std::pair<std::string, std::string>;  // session, frame

  void context_created(const std::string& session, const nlohmann::json& params);
  void context_destroyed(const std::string& session, const nlohmann::json& params);
  void drop_session(const std::string& session);

  mutable std::mutex contexts_mutex_;
  std::map<Key, std::vector<ExecutionContext>, std::less<>> contexts_;

  mutable std::mutex selection_mutex_;
  std::optional<std::string> selected_frame_;
  bool strict_refs_ = false;
};

}  // namespace corvane::documents

#pragma once
// Frame-aware document state of one protocol connection: the default script
// context of every (session, frame) the browser has announced and its named
// isolated worlds, a copy of the
// selected frame and the strict element-reference flag of the running
// command. The connection's reader keeps the context table current with
// `apply`, before it routes each event; the rest of the engine reaches this
// through the client. Lookups copy entries out, so the reader never waits on
// a command.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "cli/src/native/cdp/wire.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::documents {

// The default script context of one frame as one session sees it.
struct DocumentContext {
  std::int64_t id = 0;  // executionContextId
  std::optional<std::string> unique_id;

  bool operator==(const DocumentContext&) const = default;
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

// The context table, keyed by (session id, frame id, world name), the
// default world named ""; events without a session id file under "". At
// most one context per key. Not locked.
class Contexts {
 public:
  // Follows "Runtime.executionContextCreated" (default contexts and named
  // isolated worlds), "Runtime.executionContextDestroyed",
  // "Runtime.executionContextsCleared" and "Target.detachedFromTarget";
  // other events change nothing.
  void apply(const cdp::CdpEvent& event);
  std::optional<DocumentContext> document(std::string_view session_id, std::string_view frame_id) const;
  // The isolated world of that name in the session, where exactly one of its
  // frames has one.
  std::optional<DocumentContext> world(std::string_view session_id, std::string_view name) const;
  // The default context of the frame that holds that world.
  std::optional<DocumentContext> document_of_world(std::string_view session_id, std::string_view name) const;
  std::size_t size() const { return table_.size(); }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  using Entry = std::map<Key, DocumentContext, std::less<>>::const_iterator;
  std::pair<Entry, Entry> session_range(std::string_view session_id) const;
  std::optional<Entry> world_entry(std::string_view session_id, std::string_view name) const;
  void drop_session(std::string_view session_id);
  std::map<Key, DocumentContext, std::less<>> table_;
};

class ClientDocuments {
 public:
  void apply(const cdp::CdpEvent& event);
  // A copy of the table's context for the frame in the session.
  std::optional<DocumentContext> context(std::string_view session_id, std::string_view frame_id) const;
  // A copy of the session's isolated world of that name (Contexts::world).
  std::optional<DocumentContext> world(std::string_view session_id, std::string_view name) const;
  // A copy of the default context beside it (Contexts::document_of_world).
  std::optional<DocumentContext> document_of_world(std::string_view session_id, std::string_view name) const;

  // The selected frame as the dispatcher copied it in; none: the main frame.
  std::optional<std::string> frame() const;
  void set_frame(std::optional<std::string> frame_id);

  bool strict_refs() const { return strict_refs_.load(std::memory_order_relaxed); }
  void set_strict_refs(bool on) { strict_refs_.store(on, std::memory_order_relaxed); }

 private:
  mutable std::mutex contexts_mutex_;
  Contexts contexts_;
  mutable std::mutex frame_mutex_;
  std::optional<std::string> frame_;
  std::atomic<bool> strict_refs_{false};
};

}  // namespace corvane::documents

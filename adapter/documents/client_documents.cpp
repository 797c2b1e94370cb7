#include "adapter/documents/client_documents.hpp"

#include <algorithm>

namespace corvane::documents {

namespace {

using json::member;

std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::string string_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

void ClientDocuments::apply(const cdp::CdpEvent& event) {
  const std::string& method = event.method;
  if (!method.starts_with("Runtime.") && method != "Target.detachedFromTarget") return;
  const std::string session = event.session_id.value_or("");
  if (method == "Runtime.executionContextCreated") {
    context_created(session, event.params);
  } else if (method == "Runtime.executionContextDestroyed") {
    context_destroyed(session, event.params);
  } else if (method == "Runtime.executionContextsCleared") {
    drop_session(session);
  } else if (method == "Target.detachedFromTarget") {
    // Announced on the parent session; the detached one is in the params.
    drop_session(string_member(event.params, "sessionId"));
  }
}

void ClientDocuments::context_created(const std::string& session, const nlohmann::json& params) {
  const auto* context = member(params, "context");
  if (!context) return;
  auto id = integer_member(*context, "id");
  if (!id) return;
  ExecutionContext entry{*id, string_member(*context, "uniqueId"), {}, false};
  if (const auto* aux = member(*context, "auxData")) {
    entry.frame_id = string_member(*aux, "frameId");
    const auto* is_default = member(*aux, "isDefault");
    entry.is_default = is_default && is_default->is_boolean() && is_default->get<bool>();
  }
  std::lock_guard lock(contexts_mutex_);
  // A context id is unique within its session: a new announcement replaces it.
  for (auto it = contexts_.lower_bound(Key{session, ""}); it != contexts_.end() && it->first.first == session;) {
    std::erase_if(it->second, [&](const ExecutionContext& c) { return c.id == entry.id; });
    it = it->second.empty() ? contexts_.erase(it) : std::next(it);
  }
  contexts_[Key{session, entry.frame_id}].push_back(std::move(entry));
}

void ClientDocuments::context_destroyed(const std::string& session, const nlohmann::json& params) {
  auto id = integer_member(params, "executionContextId");
  std::string unique_id = string_member(params, "executionContextUniqueId");
  if (!id && unique_id.empty()) return;
  std::lock_guard lock(contexts_mutex_);
  for (auto it = contexts_.lower_bound(Key{session, ""}); it != contexts_.end() && it->first.first == session;) {
    std::erase_if(it->second, [&](const ExecutionContext& c) {
      return (id && c.id == *id) || (!unique_id.empty() && c.unique_id == unique_id);
    });
    it = it->second.empty() ? contexts_.erase(it) : std::next(it);
  }
}

void ClientDocuments::drop_session(const std::string& session) {
  std::lock_guard lock(contexts_mutex_);
  auto first = contexts_.lower_bound(Key{session, ""});
  auto last = first;
  while (last != contexts_.end() && last->first.first == session) ++last;
  contexts_.erase(first, last);
}

std::vector<ExecutionContext> ClientDocuments::contexts(std::string_view session_id,
                                                        std::string_view frame_id) const {
  std::lock_guard lock(contexts_mutex_);
  auto found = contexts_.find(Key{std::string(session_id), std::string(frame_id)});
  return found == contexts_.end() ? std::vector<ExecutionContext>{} : found->second;
}

std::optional<ExecutionContext> ClientDocuments::default_context(std::string_view session_id,
                                                                 std::string_view frame_id) const {
  std::lock_guard lock(contexts_mutex_);
  auto found = contexts_.find(Key{std::string(session_id), std::string(frame_id)});
  if (found == contexts_.end()) return std::nullopt;
  auto it = std::ranges::find_if(found->second, &ExecutionContext::is_default);
  if (it == found->second.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> ClientDocuments::selected_frame() const {
  std::lock_guard lock(selection_mutex_);
  return selected_frame_;
}

void ClientDocuments::select_frame(std::optional<std::string> frame_id) {
  std::lock_guard lock(selection_mutex_);
  selected_frame_ = std::move(frame_id);
}

bool ClientDocuments::strict_refs() const {
  std::lock_guard lock(selection_mutex_);
  return strict_refs_;
}

void ClientDocuments::set_strict_refs(bool on) {
  std::lock_guard lock(selection_mutex_);
  strict_refs_ = on;
}

}  // namespace corvane::documents

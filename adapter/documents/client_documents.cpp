/*
 * Keeps a table of script contexts in step with the browser's events and answers lookups from it.
 * Contexts does the work without locking: creation events file an entry under session, frame and
 * world name, while destruction, clearing and detaching remove entries. Because the key starts
 * with the session, everything belonging to one session is a contiguous run of the map.
 * ClientDocuments wraps the table in a mutex and guards the selected frame with a second one, so
 * reading the frame never waits for an event being applied.
 */
#include "adapter/documents/client_documents.hpp"

namespace corvane::documents {

namespace {

using json::member;

// An integer member that fits 64 signed bits.
std::optional<std::int64_t> int64_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The JSON library keeps parsed non-negative integers as unsigned, so the range is tested before
  // converting. 9223372036854775808, one above the maximum, would otherwise come out negative.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return value->get<std::int64_t>();
}

// The pointer leads into `object` and is valid only while that object lives unchanged.
const std::string* string_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void Contexts::apply(const cdp::CdpEvent& event) {
  const std::string& method = event.method;
  const std::string_view session = event.session_id ? std::string_view(*event.session_id) : std::string_view();
  if (method == "Runtime.executionContextCreated") {
    const auto* context = member(event.params, "context");
    const auto* aux = context ? member(*context, "auxData") : nullptr;
    if (!aux) return;
    const auto* is_default = member(*aux, "isDefault");
    std::string world;
    // A missing `isDefault`, or one that is not exactly true, counts as not default. Such a
    // context is filed only if it is an isolated world with a name.
    if (!is_default || *is_default != nlohmann::json(true)) {
      const std::string* type = string_member(*aux, "type");
      const std::string* name = string_member(*context, "name");
      // An empty name must not get through: "" is the default world's key, and the entry would
      // replace the frame's own document context.
      if (!type || *type != "isolated" || !name || name->empty()) return;
      world = *name;
    }
    const std::string* frame = string_member(*aux, "frameId");
    auto id = int64_member(*context, "id");
    if (!frame || !id) return;
    const std::string* unique = string_member(*context, "uniqueId");
    // A new context replaces the one under the same key, even if the old one's destruction has not
    // been announced yet.
    table_.insert_or_assign(Key{std::string(session), *frame, std::move(world)},
                            DocumentContext{*id, unique ? std::optional<std::string>(*unique) : std::nullopt});
  } else if (method == "Runtime.executionContextDestroyed") {
    auto id = int64_member(event.params, "executionContextId");
    if (!id) return;
    // The event names no frame, so the match is by session and id. That also makes late events
    // harmless: if context 3 of a frame was already replaced by 7, the destruction of 3 finds
    // nothing and 7 stays.
    std::erase_if(table_,
                  [&](const auto& item) { return std::get<0>(item.first) == session && item.second.id == *id; });
  } else if (method == "Runtime.executionContextsCleared") {
    drop_session(session);
  } else if (method == "Target.detachedFromTarget") {
    // Announced on the parent's session; the detached one is in the params.
    if (const std::string* detached = string_member(event.params, "sessionId")) drop_session(*detached);
  }
}

std::pair<Contexts::Entry, Contexts::Entry> Contexts::session_range(std::string_view session_id) const {
  // Tuples compare by session first and "" sorts before any other string, so this key is the
  // lowest the session can have. The walk below then stops at the first entry of another session.
  auto first = table_.lower_bound(Key{std::string(session_id), "", ""});
  auto last = first;
  while (last != table_.end() && std::get<0>(last->first) == session_id) ++last;
  return {first, last};
}

void Contexts::drop_session(std::string_view session_id) {
  auto [first, last] = session_range(session_id);
  table_.erase(first, last);
}

std::optional<DocumentContext> Contexts::document(std::string_view session_id, std::string_view frame_id) const {
  auto found = table_.find(Key{std::string(session_id), std::string(frame_id), ""});
  if (found == table_.end()) return std::nullopt;
  return found->second;
}

std::optional<Contexts::Entry> Contexts::world_entry(std::string_view session_id, std::string_view name) const {
  // "" would match the default contexts, which are not isolated worlds.
  if (name.empty()) return std::nullopt;
  std::optional<Entry> found;
  auto [first, last] = session_range(session_id);
  for (auto entry = first; entry != last; ++entry) {
    if (std::get<2>(entry->first) != name) continue;
    // A second frame with the same world name makes the answer ambiguous, so neither is given.
    if (found) return std::nullopt;
    found = entry;
  }
  return found;
}

std::optional<DocumentContext> Contexts::world(std::string_view session_id, std::string_view name) const {
  auto entry = world_entry(session_id, name);
  if (!entry) return std::nullopt;
  return (*entry)->second;
}

std::optional<DocumentContext> Contexts::document_of_world(std::string_view session_id,
                                                           std::string_view name) const {
  auto entry = world_entry(session_id, name);
  if (!entry) return std::nullopt;
  // The world's key supplies the frame id, and the same frame is then looked up under the default
  // world. The result is empty if only the isolated world has been announced.
  return document(session_id, std::get<1>((*entry)->first));
}

void ClientDocuments::apply(const cdp::CdpEvent& event) {
  // Turns other events away before taking the lock. This test must admit every method that
  // Contexts::apply handles, so a method added there has to pass here too.
  if (!event.method.starts_with("Runtime.executionContext") && event.method != "Target.detachedFromTarget") return;
  std::lock_guard lock(contexts_mutex_);
  contexts_.apply(event);
}

std::optional<DocumentContext> ClientDocuments::context(std::string_view session_id,
                                                        std::string_view frame_id) const {
  std::lock_guard lock(contexts_mutex_);
  return contexts_.document(session_id, frame_id);
}

std::optional<DocumentContext> ClientDocuments::world(std::string_view session_id, std::string_view name) const {
  std::lock_guard lock(contexts_mutex_);
  return contexts_.world(session_id, name);
}

std::optional<DocumentContext> ClientDocuments::document_of_world(std::string_view session_id,
                                                                  std::string_view name) const {
  std::lock_guard lock(contexts_mutex_);
  return contexts_.document_of_world(session_id, name);
}

std::optional<std::string> ClientDocuments::frame() const {
  std::lock_guard lock(frame_mutex_);
  return frame_;
}

void ClientDocuments::set_frame(std::optional<std::string> frame_id) {
  std::lock_guard lock(frame_mutex_);
  frame_ = std::move(frame_id);
}

}  // namespace corvane::documents

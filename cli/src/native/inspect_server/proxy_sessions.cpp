/*
 * Keeps a mutex-guarded list that tells the proxy's sessions from the engine's. An entry is made
 * by `begin`, named by `attached`, marked by `ended` and removed by `take_detach`; `forget`
 * removes one whose attach failed.
 */
#include "cli/src/native/inspect_server/proxy_sessions.hpp"

#include <algorithm>

namespace corvane::inspect_server {

ProxySessions::Key ProxySessions::begin(std::string target_id) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{next_key_, std::move(target_id), std::nullopt, false});
  return next_key_++;
}

void ProxySessions::attached(Key key, std::string session_id) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(entries_, key, &Entry::key);
  if (found != entries_.end()) found->session_id = std::move(session_id);
}

void ProxySessions::forget(Key key) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key; });
}

void ProxySessions::ended(Key key) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(entries_, key, &Entry::key);
  if (found == entries_.end()) return;
  found->ended = true;
  const auto ended = std::ranges::count(entries_, true, &Entry::ended);
  // A call marks at most one entry, so removing one is enough to hold the limit: the 65th ended
  // entry pushes one out.
  if (static_cast<std::size_t>(ended) > kEndedLimit)
    entries_.erase(std::ranges::find(entries_, true, &Entry::ended));  // the oldest
}

bool ProxySessions::owns_attach(std::string_view target_id, std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    // Once the session id is known the target no longer counts, so another session on the same tab
    // is not claimed.
    return entry.session_id ? *entry.session_id == session_id : entry.target_id == target_id;
  });
}

bool ProxySessions::take_detach(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(entries_, [&](const Entry& entry) { return entry.session_id == session_id; });
  if (found == entries_.end()) return false;
  // A detach that arrives before `ended` is still recognised, but its entry stays for the relay to
  // mark.
  if (found->ended) entries_.erase(found);
  return true;
}

}  // namespace corvane::inspect_server

#include "cli/src/native/browser/own_targets.hpp"

#include <algorithm>

namespace corvane::browser {

void OwnTargets::claim(std::string target_id) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::move(target_id), std::nullopt});
  if (entries_.size() > kRemembered) entries_.pop_front();
}

void OwnTargets::set_session(std::string_view target_id, std::string session_id) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(entries_, target_id, &Entry::target_id);
  if (found != entries_.end()) found->session_id = std::move(session_id);
}

void OwnTargets::release(std::string_view target_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.target_id == target_id; });
}

bool OwnTargets::owns_target(std::string_view target_id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.target_id == target_id; });
}

bool OwnTargets::owns_session(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.session_id == session_id; });
}

bool is_own_target_event(const cdp::CdpEvent& event) {
  const OwnTargets& own = own_targets();
  if (event.session_id && own.owns_session(*event.session_id)) return true;
  if (!event.method.starts_with("Target.")) return false;
  const json::Json* info = json::member(event.params, "targetInfo");
  const std::string* target_id = json::text_member(info ? *info : event.params, "targetId");
  return target_id && own.owns_target(*target_id);
}

OwnTargets& own_targets() {
  static OwnTargets registry;
  return registry;
}

}  // namespace corvane::browser

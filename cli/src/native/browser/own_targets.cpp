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

void OwnTargets::claim_session(std::string session_id) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::string(), std::move(session_id)});
  if (entries_.size() > kRemembered) entries_.pop_front();
}

void OwnTargets::release_session(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.target_id.empty() && entry.session_id == session_id; });
}

bool OwnTargets::owns_target(std::string_view target_id) const {
  std::lock_guard lock(mutex_);
  return !target_id.empty() &&
         std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.target_id == target_id; });
}

bool OwnTargets::owns_session(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.session_id == session_id; });
}

namespace {

// The target a "Target." event is about: its `targetId`, or that of its `targetInfo`.
const std::string* event_target_id(const cdp::CdpEvent& event) {
  if (!event.method.starts_with("Target.")) return nullptr;
  const json::Json* info = json::member(event.params, "targetInfo");
  return json::text_member(info ? *info : event.params, "targetId");
}

}  // namespace

bool is_own_target_event(const cdp::CdpEvent& event) {
  const OwnTargets& own = own_targets();
  if (event.session_id && own.owns_session(*event.session_id)) return true;
  if (event.method == "Target.attachedToTarget" || event.method == "Target.detachedFromTarget")
    if (const std::string* attached = json::text_member(event.params, "sessionId"); attached && own.owns_session(*attached))
      return true;
  const std::string* target_id = event_target_id(event);
  return target_id && own.owns_target(*target_id);
}

bool is_start_page_event(const cdp::CdpEvent& event) {
  const std::string* target_id = event_target_id(event);
  return target_id && start_pages().owns_target(*target_id);
}

OwnTargets& own_targets() {
  static OwnTargets registry;
  return registry;
}

OwnTargets& start_pages() {
  static OwnTargets registry;
  return registry;
}

}  // namespace corvane::browser

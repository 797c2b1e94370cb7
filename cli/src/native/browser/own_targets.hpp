#pragma once
// Targets the engine opens for its own work, such as the temporary page that
// reads other origins' storage, and sessions it attaches for its own work to
// a page that is a tab (the state load's, which serves that page's documents).
// Their events go to a session queue of their own; the event drain never
// adopts them as tabs, and the request-interception task never answers their
// paused requests (their owner does).
//
// One registry serves the process: target and session ids are unique random
// texts, so the targets of several browsers never mix. It remembers the
// newest 64 targets until the drain has seen each one destroyed.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/native/cdp/wire.hpp"

namespace corvane::browser {

class OwnTargets {
 public:
  static constexpr std::size_t kRemembered = 64;

  void claim(std::string target_id);
  void set_session(std::string_view target_id, std::string session_id);
  // The target is gone for good.
  void release(std::string_view target_id);
  // A session of the engine's own on a target that is not (a tab's).
  void claim_session(std::string session_id);
  // That session has detached.
  void release_session(std::string_view session_id);

  bool owns_target(std::string_view target_id) const;
  bool owns_session(std::string_view session_id) const;

 private:
  struct Entry {
    std::string target_id;  // empty for a session on a target not our own
    std::optional<std::string> session_id;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

OwnTargets& own_targets();

// The pages a launched browser opened by itself (its new-tab page) that the
// engine did not take as tabs. Whatever they show later (the new-tab page
// can load a page of its own, such as a search engine's start page), the
// event drain never adopts them; each is forgotten once seen destroyed.
OwnTargets& start_pages();

// The event comes from one of the engine's own sessions, or is about one of
// its own targets (its `targetId`, or that of its `targetInfo`) or the
// attachment of one of its own sessions.
bool is_own_target_event(const cdp::CdpEvent& event);

// The "Target." event is about one of the browser's start pages.
bool is_start_page_event(const cdp::CdpEvent& event);

}  // namespace corvane::browser

#pragma once
// The synchronous half of the browser event drain: `DaemonState::
// drain_cdp_events` takes the events already queued on the session's
// subscription, updates the logs and records in place (request log, HAR
// capture, console and page errors, the pending dialog, the WebMCP registry)
// and returns the target changes that need protocol calls as one batch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/native/cdp/types.hpp"

namespace corvane::actions {

struct AttachedTarget {
  cdp::TargetInfo info;
  std::string session_id;
  // Held by the browser until resumed: an auto-attached target, which the
  // fetch task prepares while it runs.
  bool waiting_for_debugger = false;
};

// One drain's work for the apply step; every list in arrival order.
struct DrainedEvents {
  std::vector<std::int64_t> screencast_acks;  // frame numbers
  std::vector<cdp::TargetInfo> created_targets;
  std::vector<cdp::TargetInfo> changed_targets;
  std::vector<std::string> destroyed_targets;                         // target ids
  std::vector<AttachedTarget> attached_pages;
  std::vector<std::pair<std::string, std::string>> attached_iframes;  // target id, session id
  std::vector<AttachedTarget> attached_workers;
  std::vector<std::string> other_attached_sessions;
  std::vector<std::string> detached_sessions;
  std::vector<std::pair<std::string, std::string>> crashed_targets;  // target id, status
  std::vector<std::string> revived_targets;                          // reloaded after a crash
  std::vector<std::pair<std::string, std::optional<std::string>>> response_bodies;  // request id, session id
  // Events the broadcast dropped before this drain read them. Target
  // changes may be among them, so the apply step re-reads the target list.
  std::uint64_t events_lost = 0;
  // A dialog of the active page closed (answered by the engine's dialog
  // task or by the page going): a release it left owed is due.
  bool dialog_closed = false;

  // A page, iframe or target came or went.
  bool topology_changed() const {
    return !attached_iframes.empty() || !detached_sessions.empty() || !attached_pages.empty() ||
           !created_targets.empty() || !destroyed_targets.empty();
  }
};

// The methods read through the session's lossless tap instead of the
// broadcast: a dialog cannot be asked of the browser again once missed.
inline const std::vector<std::string>& dialog_event_methods() {
  static const std::vector<std::string> methods{"Page.javascriptDialogOpening", "Page.javascriptDialogClosed"};
  return methods;
}

// The methods that tell which document a page shows and whether it waits
// for another, read through a lossless tap as well: a missed commit would
// leave references to the document it replaced.
inline const std::vector<std::string>& document_event_methods() {
  static const std::vector<std::string> methods{"Page.frameStartedNavigating", "Page.frameNavigated",
                                                "Page.domContentEventFired", "Page.frameStoppedLoading"};
  return methods;
}

// The methods the request log and the HAR capture read through their own
// queue while either records, and the room of that queue: some 20,000
// requests between two drains.
inline const std::vector<std::string>& traffic_event_methods() {
  static const std::vector<std::string> methods{
      "Network.requestWillBeSent",  "Network.requestWillBeSentExtraInfo", "Network.responseReceived",
      "Network.responseReceivedExtraInfo", "Network.dataReceived",        "Network.loadingFinished",
      "Network.loadingFailed"};
  return methods;
}
inline constexpr std::size_t kTrafficEventCapacity = 131'072;

}  // namespace corvane::actions

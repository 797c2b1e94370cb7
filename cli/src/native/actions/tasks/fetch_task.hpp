#pragma once
// The request-interception task of one browser: it answers paused requests
// (domain filter, routes, per-origin headers), answers authentication
// challenges, and prepares every auto-attached target before it runs, and a
// worker again each time the browser starts it anew.
// Started by DaemonState::start_fetch_handler.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/actions/tasks/paused_request.hpp"
#include "cli/src/native/cdp/wire.hpp"

namespace corvane::actions {

// The protocol methods the task answers.
inline constexpr std::string_view kRequestPaused = "Fetch.requestPaused";
inline constexpr std::string_view kAuthRequired = "Fetch.authRequired";
inline constexpr std::string_view kAttachedToTarget = "Target.attachedToTarget";
inline constexpr std::string_view kDetachedFromTarget = "Target.detachedFromTarget";
// A service or shared worker the browser stopped keeps its session; when it
// starts again, held for the debugger, the session tells this.
inline constexpr std::string_view kTargetReloaded = "Inspector.targetReloadedAfterCrash";

// Decides the answers to authentication challenges. A request answered once
// with a pair is cancelled when it is challenged again with the same pair,
// so wrong credentials never loop.
class AuthAnswers {
 public:
  static constexpr std::size_t kRemembered = 256;

  // The `authChallengeResponse` for one challenge of `request_key` (session
  // and request id), given the credentials that match its source.
  json::Json respond(const std::string& request_key, const std::optional<HttpCredentials>& credentials);

 private:
  std::deque<std::pair<std::string, std::size_t>> answered_;  // request key, digest of the pair
};

// The paused request of a "Fetch.requestPaused" event; missing texts are
// empty.
network::FetchPausedRequest paused_request_from_event(const cdp::CdpEvent& event);

}  // namespace corvane::actions

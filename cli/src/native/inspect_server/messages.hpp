#pragma once
// The protocol text of the inspect proxy: its own attach and detach
// messages, the attach reply, and the rewriting of relayed messages between
// the frontend and the shared browser connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::inspect_server {

using json::Json;

// The next id of the proxy's own messages: -1000, -1001, ... across the
// whole process.
std::int64_t take_attach_id();

// {"id":ID,"method":"Target.attachToTarget","params":{"targetId":T,"flatten":true}}
std::string attach_message(std::int64_t id, std::string_view target_id);
// {"id":ID,"method":"Target.detachFromTarget","params":{"sessionId":S}}
std::string detach_message(std::int64_t id, std::string_view session_id);

// Whether `text` is the reply to the attach numbered `id`: nothing when it
// is not; the new session id, or "attachToTarget failed" when the reply
// carries none.
std::optional<Result<std::string>> attach_reply(std::string_view text, std::int64_t id);

// Text that is not JSON passes unchanged; an object loses its `sessionId`
// (strip) or gets the given one (inject); any JSON comes out compact with
// sorted keys.
std::string strip_session_id(std::string_view text);
std::string inject_session_id(std::string_view text, std::string_view session_id);

// One frontend's command ids, renumbered on the way to the browser into a
// range of their own (below -2^30, disjoint from the engine's ids and the
// proxy's), and given back on the replies.
class FrontendIds {
 public:
  // The frontend's message with `sessionId` set and its integer `id`
  // renumbered.
  std::string to_browser(std::string_view text, std::string_view session_id);
  // A browser message of the proxy's session without `sessionId`, a reply
  // with the frontend's own id again.
  std::string to_frontend(std::string_view text);

  std::size_t pending() const { return original_.size(); }

 private:
  std::unordered_map<std::int64_t, Json> original_;  // renumbered id -> the frontend's
};

}  // namespace corvane::inspect_server

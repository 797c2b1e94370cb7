/*
 * Writes and rewrites the JSON messages that the proxy exchanges with the browser. Because several
 * frontends and the engine share one connection, a reply can be told apart only by its id, so the
 * proxy's own commands and the relayed ones draw from separate process-wide counters.
 * `FrontendIds` swaps a command's id on the way out and restores it on the reply.
 */
#include "cli/src/native/inspect_server/messages.hpp"

#include <atomic>
#include <limits>

#include <fmt/format.h>

namespace corvane::inspect_server {

namespace {

std::atomic<std::int64_t> attach_ids{-1000};

// Frontend ids count down from -2^30 and wrap within 2^30 values, so they
// stay 32-bit (the browser reads ids so) and never meet the proxy's ids.
constexpr std::int64_t kFrontendIdTop = -(std::int64_t(1) << 30);
constexpr std::uint64_t kFrontendIdSpan = std::uint64_t(1) << 30;
std::atomic<std::uint64_t> frontend_ids{0};

// The first id is -1073741824 and the last before the wrap is -2147483647, just inside 32 bits;
// the count after that starts again at the top. One counter serves all frontends, so their
// commands do not collide on the shared connection.
std::int64_t take_frontend_id() {
  return kFrontendIdTop - static_cast<std::int64_t>(frontend_ids.fetch_add(1) % kFrontendIdSpan);
}

std::optional<std::int64_t> integer_id(const Json& message) {
  const Json* id = json::member(message, "id");
  if (!id || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    // A value above the signed maximum, such as 2^63, would turn negative in the cast, so it
    // counts as no id.
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return id->get<std::int64_t>();
}

// Adds the quotes and escapes what is inside, so the result can be put into a message template as
// it is.
std::string quoted(std::string_view text) { return json::dump(Json(std::string(text))); }

}  // namespace

std::int64_t take_attach_id() { return attach_ids.fetch_sub(1); }

std::string attach_message(std::int64_t id, std::string_view target_id) {
  // Doubled braces are fmt's way of writing a literal one.
  return fmt::format(R"({{"id":{},"method":"Target.attachToTarget","params":{{"targetId":{},"flatten":true}}}})", id,
                     quoted(target_id));
}

std::string detach_message(std::int64_t id, std::string_view session_id) {
  return fmt::format(R"({{"id":{},"method":"Target.detachFromTarget","params":{{"sessionId":{}}}}})", id,
                     quoted(session_id));
}

std::optional<Result<std::string>> attach_reply(std::string_view text, std::int64_t id) {
  auto message = json::parse(text);
  // An event has no id, and an empty optional never equals a number, so it is passed over like a
  // foreign reply.
  if (!message || integer_id(*message) != id) return std::nullopt;
  const Json* result = json::member(*message, "result");
  // An error reply has no `result`, so it ends up as the failure below.
  const std::string* session = result ? json::text_member(*result, "sessionId") : nullptr;
  if (!session) return fail("attachToTarget failed");
  return *session;
}

std::string strip_session_id(std::string_view text) {
  auto message = json::parse(text);
  if (!message) return std::string(text);
  if (message->is_object()) message->erase("sessionId");
  return json::dump(*message);
}

std::string inject_session_id(std::string_view text, std::string_view session_id) {
  auto message = json::parse(text);
  if (!message) return std::string(text);
  if (message->is_object()) (*message)["sessionId"] = std::string(session_id);
  return json::dump(*message);
}

std::string FrontendIds::to_browser(std::string_view text, std::string_view session_id) {
  auto message = json::parse(text);
  if (!message) return std::string(text);
  if (message->is_object()) {
    (*message)["sessionId"] = std::string(session_id);
    // A message without an integer id is forwarded with its `id` untouched, and nothing is
    // remembered for it.
    if (integer_id(*message)) {
      const std::int64_t renumbered = take_frontend_id();
      // The old id is moved out before its slot is overwritten. For example, id 7 may go out as
      // -1073741824 and is stored under that number. After a wrap, an unanswered entry with the
      // same number is replaced.
      original_.insert_or_assign(renumbered, std::move((*message)["id"]));
      (*message)["id"] = renumbered;
    }
  }
  return json::dump(*message);
}

std::string FrontendIds::to_frontend(std::string_view text) {
  auto message = json::parse(text);
  if (!message) return std::string(text);
  if (message->is_object()) {
    message->erase("sessionId");
    if (auto id = integer_id(*message)) {
      // Events and unknown ids pass through unchanged.
      if (auto found = original_.find(*id); found != original_.end()) {
        (*message)["id"] = std::move(found->second);
        // Erased once answered, so `pending()` counts only commands still waiting for a reply.
        original_.erase(found);
      }
    }
  }
  return json::dump(*message);
}

}  // namespace corvane::inspect_server

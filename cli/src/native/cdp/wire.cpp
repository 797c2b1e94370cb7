#include "cli/src/native/cdp/wire.hpp"

#include <exception>

namespace corvane::cdp {

Result<std::string> to_text(const CdpCommand& command) {
  try {
    std::string out;
    out.reserve(128);
    out += "{\"id\":";
    out += std::to_string(command.id);
    out += ",\"method\":";
    json::dump_append(out, Json(command.method));
    if (command.params) {
      out += ",\"params\":";
      json::dump_append(out, *command.params);
    }
    if (command.sessionId) {
      out += ",\"sessionId\":";
      json::dump_append(out, Json(*command.sessionId));
    }
    out += '}';
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

const std::string& to_string(const CdpError& error) { return error.message; }

Result<CdpMessage> parse_message(std::string_view text) { return json::from_text<CdpMessage>(text); }

std::expected<Json, CdpError> take_reply(CdpMessage&& reply) {
  if (reply.error) return std::unexpected(std::move(*reply.error));
  if (reply.result) return std::move(*reply.result);
  return Json(nullptr);
}

CdpEvent take_event(CdpMessage&& message) {
  return CdpEvent{std::move(message.method).value_or(std::string()),
                  message.params ? std::move(*message.params) : Json(nullptr),
                  std::move(message.sessionId)};
}

namespace {

// The one member the raw tap routes by; the rest of the frame is skipped,
// so a lone surrogate in the frame's content does not hide its session.
struct SessionEnvelope {
  std::optional<std::string> sessionId;

  static constexpr auto json_record() {
    return json::record("SessionEnvelope", json::field("sessionId", &SessionEnvelope::sessionId));
  }
};

}  // namespace

RawCdpMessage raw_message(std::string text) {
  std::optional<std::string> session_id;
  auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '{')
    if (auto envelope = json::from_text<SessionEnvelope>(text)) session_id = std::move(envelope->sessionId);
  return RawCdpMessage{std::move(text), std::move(session_id)};
}

}  // namespace corvane::cdp

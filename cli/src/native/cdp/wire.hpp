#pragma once
// The DevTools protocol's envelope messages: the outgoing command, the
// incoming frame with its error member, and the forms in which incoming
// traffic is handed on inside the engine (routed event, raw frame).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

using json::Json;

// One outgoing command. Written as compact text with its members in the
// order id, method, params, sessionId; absent members are left out.
struct CdpCommand {
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;
  std::optional<std::string> sessionId;
};

// The command's text, built in a buffer that starts with room for 128 bytes;
// a failure carries the JSON writer's description.
Result<std::string> to_text(const CdpCommand& command);

// The `error` member of a failed reply. `message` is required; `data` must be
// text when present.
struct CdpError {
  std::optional<std::int64_t> code;
  std::string message;
  std::optional<std::string> data;

  static constexpr auto json_record() {
    return json::record("CdpError", json::field("code", &CdpError::code),
                        json::field("message", &CdpError::message),
                        json::field("data", &CdpError::data));
  }
};

// A CdpError shown as text: its message alone.
const std::string& to_string(const CdpError& error);

// One incoming frame as the reader sorts it, the result read as Result and
// the error as Error. Every member is optional; missing and null read alike.
template <class Result, class Error>
struct Envelope {
  std::optional<std::uint64_t> id;
  std::optional<Result> result;
  std::optional<Error> error;
  std::optional<std::string> method;
  std::optional<Json> params;
  std::optional<std::string> sessionId;

  // A frame with an id is a reply (also when it has a method); otherwise one
  // with a method is an event; anything else carries nothing of use.
  enum class Kind { Reply, Event, Other };
  Kind kind() const { return id ? Kind::Reply : method ? Kind::Event : Kind::Other; }

  static constexpr auto json_record() {
    return json::record("CdpMessage", json::field("id", &Envelope::id), json::field("result", &Envelope::result),
                        json::field("error", &Envelope::error), json::field("method", &Envelope::method),
                        json::field("params", &Envelope::params), json::field("sessionId", &Envelope::sessionId));
  }
};

// One incoming frame, read whole.
using CdpMessage = Envelope<Json, CdpError>;

// Reads one frame in a single pass. Failures are the reader's descriptions
// with their position, e.g. "missing field `message` at line 1 column 30",
// "duplicate field `id` at line 1 column 12", "trailing characters at line 1
// column 9"; the array form must list all six members.
Result<CdpMessage> parse_message(std::string_view text);

// The outcome of a reply: its error when it has one (also beside a result),
// else its result, JSON null when it has none. Takes the values over.
std::expected<Json, CdpError> take_reply(CdpMessage&& reply);

// One routed event. Parsed once; subscribers share it as SharedEvent.
struct CdpEvent {
  std::string method;
  Json params;  // null when the frame had none
  std::optional<std::string> session_id;
};
using SharedEvent = std::shared_ptr<const CdpEvent>;

// The event carried by a frame of kind Event; takes its values over.
CdpEvent take_event(CdpMessage&& message);

// One incoming frame for the raw-frame tap, untouched.
struct RawCdpMessage {
  std::string text;
  // The frame's top-level `sessionId` when the text is a JSON object whose
  // `sessionId` is a string (the other members are read for syntax only, so
  // a lone surrogate in them does not hide it); absent otherwise (also for
  // text that is not JSON, or a `sessionId` given twice).
  std::optional<std::string> session_id;
};

RawCdpMessage raw_message(std::string text);

}  // namespace corvane::cdp

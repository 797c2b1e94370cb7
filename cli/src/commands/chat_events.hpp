#pragma once
// The chat's answer on the wire: server-sent events of the UI message stream
// (version v1), and the reader that turns a streamed chat-completions reply
// of the gateway into text and tool-input events.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"

namespace corvane::commands {

class GatewayReply;

// Where a chat response goes: each call writes its bytes whole, false when
// the client can no longer be written to.
class ChatSink {
 public:
  virtual ~ChatSink() = default;
  virtual boost::asio::awaitable<bool> write(std::string_view bytes) = 0;
};

inline constexpr std::string_view kStartStepFrame = "data: {\"type\":\"start-step\"}\n\n";
inline constexpr std::string_view kFinishStepFrame = "data: {\"type\":\"finish-step\"}\n\n";
inline constexpr std::string_view kFinishFrame = "data: {\"type\":\"finish\"}\n\n";
inline constexpr std::string_view kDoneFrame = "data: [DONE]\n\n";

// The 200 head of an event stream; `cors` is a block of header lines, each
// ending in CR LF.
std::string event_stream_head(std::string_view cors);

// "data: {event}\n\n" for an event of `type` with the other keys of `event`.
std::string event_frame(std::string_view type, json::Json event = json::Json::object());

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // as the model streamed it
};

// Reads one streamed reply, fed its body as it arrives: complete "data: "
// lines only, UTF-8 decoded whole (ill-formed bytes replaced), until
// "[DONE]". Each fed piece gives the frames to write in order.
class GatewayReplyReader {
 public:
  struct Frame {
    std::string text;
    bool required = false;  // a failed write ends the reading (text-start, text-delta)
  };

  GatewayReplyReader();
  // The frames for `chunk`, appended to `out`; false once "[DONE]" came
  // (later bytes are not read).
  bool feed(std::string_view chunk, std::vector<Frame>& out);
  // At the end of the reply: text-end of an open text block.
  void finish(std::vector<Frame>& out);
  // The calls collected, by ascending index.
  std::vector<ToolCall> tool_calls() const;

 private:
  bool line(std::string_view text, std::vector<Frame>& out);

  std::string buffer_;
  std::string text_id_;
  bool text_open_ = false;
  bool done_ = false;
  std::map<std::uint64_t, ToolCall> calls_;
};

// Streams the reply's text and tool-input events to `sink`, the events of
// each piece of the body in one write, and returns the round's tool calls;
// empty when a write holding a text-start or text-delta failed. Read errors
// end the reading with what was collected.
boost::asio::awaitable<std::vector<ToolCall>> stream_gateway_response(GatewayReply& reply, ChatSink& sink);

}  // namespace corvane::commands

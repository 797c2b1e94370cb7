/*
 * Turns a streamed chat-completions reply into UI event frames and writes them to a sink.
 * stream_gateway_response pulls pieces from the reply, feeds them to a reader made for that one
 * reply, and writes the frames of each piece as a batch. Between pieces the reader keeps the
 * unfinished line, the state of the text block and the tool calls under way, so pieces must be fed
 * in the order they arrived.
 */
#include "cli/src/commands/chat_events.hpp"

#include <fmt/format.h>

#include "cli/src/commands/gateway.hpp"
#include "cli/src/util/crypto.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::commands {
namespace {

using json::Json;

const Json* member_of(const Json* value, std::string_view key) { return value ? json::member(*value, key) : nullptr; }

}  // namespace

std::string event_stream_head(std::string_view cors) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
      "x-halvern-ai-ui-message-stream: v1\r\n{}\r\n",
      cors);
}

std::string event_frame(std::string_view type, Json event) {
  event["type"] = std::string(type);
  std::string frame = "data: ";
  json::dump_append(frame, event);
  frame += "\n\n";
  return frame;
}

GatewayReplyReader::GatewayReplyReader() : text_id_(util::uuid_v4()) {}

bool GatewayReplyReader::feed(std::string_view chunk, std::vector<Frame>& out) {
  if (done_) return false;
  buffer_ += chunk;
  std::size_t begin = 0;
  for (std::size_t end; (end = buffer_.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::string_view text(buffer_.data() + begin, end - begin);
    while (text.ends_with('\r')) text.remove_suffix(1);
    // The end marker closes an open text block here and discards what follows it. A later finish
    // adds nothing, because text_open_ is already false.
    if (!line(text, out)) {
      done_ = true;
      finish(out);
      buffer_.clear();
      return false;
    }
  }
  // Keeps the unfinished tail: after "data: 1\ndata: 2" only "data: 2" stays, and the next piece
  // completes it.
  buffer_.erase(0, begin);
  return true;
}

// False means the end marker alone. Broken JSON and chunks without a delta return true, so one odd
// line does not end the reply.
bool GatewayReplyReader::line(std::string_view raw, std::vector<Frame>& out) {
  if (raw.size() < 6 || !raw.starts_with("data: ")) return true;
  // Decoding waits for the whole line, since a character split between two pieces would otherwise
  // be replaced as ill-formed.
  const std::string payload = util::valid_utf8(raw.substr(6));
  if (payload == "[DONE]") return false;
  auto chunk = json::parse(payload);
  if (!chunk) return true;
  const Json* choices = json::member(*chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return true;
  const Json* delta = json::member(choices->front(), "delta");
  if (!delta) return true;

  if (const std::string* content = json::text_member(*delta, "content"); content && !content->empty()) {
    if (!text_open_) {
      out.push_back({event_frame("text-start", {{"id", text_id_}}), true});
      text_open_ = true;
    }
    out.push_back({event_frame("text-delta", {{"delta", *content}, {"id", text_id_}}), true});
  }
  const Json* fragments = json::member(*delta, "tool_calls");
  if (!fragments || !fragments->is_array()) return true;
  // The text block is closed before tool events follow. The new id makes text after the calls a
  // block of its own.
  if (text_open_) {
    out.push_back({event_frame("text-end", {{"id", text_id_}})});
    text_open_ = false;
    text_id_ = util::uuid_v4();
  }
  for (const Json& fragment : *fragments) {
    const Json* index_value = json::member(fragment, "index");
    // A missing or unusable index counts as 0, so such fragments join one call.
    const std::uint64_t index = index_value && index_value->is_number_unsigned() ? index_value->get<std::uint64_t>() : 0;
    auto [at, fresh] = calls_.try_emplace(index);
    ToolCall& call = at->second;
    const Json* function = json::member(fragment, "function");
    // Id and name come from a call's first fragment only; later ones just add arguments, so {"a":
    // and 1} join to {"a":1}.
    if (fresh) {
      if (const std::string* id = json::text_member(fragment, "id")) call.id = *id;
      if (const std::string* name = function ? json::text_member(*function, "name") : nullptr) call.name = *name;
      out.push_back({event_frame("tool-input-start", {{"toolCallId", call.id}, {"toolName", call.name}})});
    }
    const Json* arguments = member_of(function, "arguments");
    if (arguments && arguments->is_string()) {
      const auto& piece = arguments->get_ref<const std::string&>();
      call.arguments += piece;
      out.push_back({event_frame("tool-input-delta", {{"inputTextDelta", piece}, {"toolCallId", call.id}})});
    }
  }
  return true;
}

void GatewayReplyReader::finish(std::vector<Frame>& out) {
  if (!text_open_) return;
  out.push_back({event_frame("text-end", {{"id", text_id_}})});
  text_open_ = false;
}

std::vector<ToolCall> GatewayReplyReader::tool_calls() const {
  std::vector<ToolCall> calls;
  calls.reserve(calls_.size());
  for (const auto& [index, call] : calls_) calls.push_back(call);
  return calls;
}

boost::asio::awaitable<std::vector<ToolCall>> stream_gateway_response(GatewayReply& reply, ChatSink& sink) {
  GatewayReplyReader reader;
  std::vector<GatewayReplyReader::Frame> frames;
  bool reading = true;
  while (reading) {
    frames.clear();
    auto receiving = reply.next();
    if (auto chunk = co_await std::move(receiving)) {
      if (chunk->empty()) continue;
      reading = reader.feed(*chunk, frames);
    } else {
      // The body can end without "[DONE]", and an open block still needs its text-end.
      reader.finish(frames);
      reading = false;
    }
    // The frames of one piece go out in one write.
    std::string batch;
    // One required frame makes the whole batch required. If a batch without one fails to go out,
    // reading goes on and the calls are still collected.
    bool required = false;
    for (const auto& frame : frames) {
      batch += frame.text;
      required = required || frame.required;
    }
    if (batch.empty()) continue;
    auto writing = sink.write(batch);
    if (!co_await std::move(writing) && required) co_return std::vector<ToolCall>{};
  }
  co_return reader.tool_calls();
}

}  // namespace corvane::commands

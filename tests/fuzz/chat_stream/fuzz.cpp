// A streamed chat-completions reply of the AI gateway as the chat reads it:
// the input is fed in two pieces split where its first byte says.

#include <cstdint>
#include <map>
#include <string>

#include "cli/src/commands/chat_events.hpp"
#include "cli/src/util/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  std::string_view body = fuzz::text_of(data + 1, size - 1);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);

  commands::GatewayReplyReader reader;
  std::vector<commands::GatewayReplyReader::Frame> frames;
  if (reader.feed(body.substr(0, cut), frames) && reader.feed(body.substr(cut), frames)) reader.finish(frames);

  // Every frame is one "data: " line holding an object with a type; text
  // blocks open and close in turn; the arguments are the joined deltas.
  bool open = false;
  std::map<std::string, std::string> arguments;
  for (const auto& frame : frames) {
    fuzz::expect(frame.text.starts_with("data: ") && frame.text.ends_with("\n\n"), "a frame is not one data line");
    auto event = json::parse(std::string_view(frame.text).substr(6));
    fuzz::expect(event && event->is_object() && (*event)["type"].is_string(), "a frame holds no typed object");
    const std::string type = (*event)["type"];
    if (type == "text-start") {
      fuzz::expect(!open, "a text block opened twice");
      open = true;
    }
    if (type == "text-delta") fuzz::expect(open, "text outside a block");
    if (type == "text-end") {
      fuzz::expect(open, "a text block closed twice");
      open = false;
    }
    if (type == "tool-input-start") arguments[(*event)["toolCallId"]];
    if (type == "tool-input-delta") arguments[(*event)["toolCallId"]] += (*event)["inputTextDelta"].get<std::string>();
  }
  fuzz::expect(!open, "a text block was left open");
  // Calls that share an id interleave their deltas; only distinct ids compare exactly.
  std::map<std::string, std::string> collected;
  const auto calls = reader.tool_calls();
  for (const auto& call : calls) collected[call.id] += call.arguments;
  if (collected.size() == calls.size())
    fuzz::expect(collected == arguments, "the calls' arguments differ from their deltas");
  return 0;
}

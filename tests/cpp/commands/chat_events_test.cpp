/*
 * Feeds sample gateway replies to GatewayReplyReader and checks the event frames and tool calls it
 * makes of them. Small builders turn text or tool-call fragments into "data:" lines, and read()
 * hands them to one reader piece by piece, then parses the resulting frames back into objects so
 * that the tests can compare fields. The reader's tool calls are fetched after the last piece,
 * when their arguments have been joined. One test leaves the reader out and compares the frame
 * builders byte for byte.
 */
#include "cli/src/commands/chat_events.hpp"

#include <gtest/gtest.h>

#include "cli/src/util/json.hpp"

namespace corvane::commands {
namespace {

using json::Json;

std::string content_chunk(std::string_view text) {
  return "data: " + json::dump(Json{{"choices", Json::array({Json{{"delta", {{"content", text}}}}})}}) + "\n\n";
}

std::string tool_chunk(Json fragments) {
  return "data: " + json::dump(Json{{"choices", Json::array({Json{{"delta", {{"tool_calls", fragments}}}}})}}) + "\n\n";
}

// An argument passed as nullopt leaves its key out altogether. fragment(0, nullopt, nullopt, "{}")
// gives {"function":{"arguments":"{}"},"index":0}, the shape of a later piece of a call whose id
// and name came earlier.
Json fragment(std::optional<int> index, std::optional<std::string> id, std::optional<std::string> name,
              std::optional<std::string> arguments) {
  Json f = Json::object();
  if (index) f["index"] = *index;
  if (id) f["id"] = *id;
  Json function = Json::object();
  if (name) function["name"] = *name;
  if (arguments) function["arguments"] = *arguments;
  f["function"] = function;
  return f;
}

struct Read {
  std::vector<Json> events;  // the frames' objects, in order
  std::vector<ToolCall> calls;
  // Set when feed returned false. If it stays false, the pieces ran out first and read() called
  // finish.
  bool ended_by_done = false;
};

// Feeds the pieces one by one, as the body's chunks would arrive.
Read read(const std::vector<std::string>& pieces) {
  GatewayReplyReader reader;
  std::vector<GatewayReplyReader::Frame> frames;
  Read result;
  bool reading = true;
  // feed answers false once the reply has ended. From then on `reading` short-circuits the
  // condition, so later pieces do not reach the reader.
  for (const auto& piece : pieces)
    if (reading && !(reading = reader.feed(piece, frames))) result.ended_by_done = true;
  // Needed for bodies without an end mark: finish emits what is still owed, such as the text-end
  // of a block that is open when the pieces run out.
  if (reading) reader.finish(frames);
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.text.starts_with("data: ") && frame.text.ends_with("\n\n")) << frame.text;
    // Skips the six characters of "data: "; the two line feeds at the end are whitespace to the
    // parser. The check above does not stop the test, so a frame that is not JSON would still be
    // dereferenced here.
    result.events.push_back(*json::parse(std::string_view(frame.text).substr(6)));
  }
  result.calls = reader.tool_calls();
  return result;
}

std::vector<std::string> types(const Read& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e["type"]);
  return out;
}

TEST(ChatEvents, FramesAreCompactWithSortedKeys) {
  EXPECT_EQ(event_frame("text-delta", {{"id", "x"}, {"delta", "Hel"}}), "data: {\"delta\":\"Hel\",\"id\":\"x\",\"type\":\"text-delta\"}\n\n");
  // The ready-made constants must match what event_frame builds, because other tests compare
  // written frames with them.
  EXPECT_EQ(event_frame("start-step"), kStartStepFrame);
  EXPECT_EQ(event_frame("finish"), kFinishFrame);
  // The extra headers bring their own CR LF, and the head adds just the blank line after them.
  EXPECT_EQ(event_stream_head("A: 1\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
            "x-halvern-ai-ui-message-stream: v1\r\nA: 1\r\n\r\n");
}

TEST(ChatEvents, TextDeltasShareOneBlock) {
  // Three content chunks precede [DONE] but two deltas come out: the third chunk adds no event.
  // "late" follows the end, so it is not fed at all.
  auto r = read({content_chunk("Hel"), content_chunk("lo"), content_chunk(""), "data: [DONE]\n\n", content_chunk("late")});
  EXPECT_TRUE(r.ended_by_done);
  ASSERT_EQ(types(r), (std::vector<std::string>{"text-start", "text-delta", "text-delta", "text-end"}));
  EXPECT_EQ(r.events[1]["delta"], "Hel");
  EXPECT_EQ(r.events[2]["delta"], "lo");
  for (const auto& e : r.events) EXPECT_EQ(e["id"], r.events[0]["id"]);
  EXPECT_EQ(r.events[0]["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(r.calls.empty());
}

TEST(ChatEvents, OnlyCompleteDataLinesCount) {
  // The sound line that shows reading goes on after a skipped one. In the split case the first
  // cut, after 10 bytes, falls inside the "choices" key, so the reader has to hold the start of a
  // line until the rest arrives.
  const std::string hi = content_chunk("Hi");
  const struct {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> deltas;
  } cases[] = {
      {"no space after the colon", {"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n", hi}, {"Hi"}},
      {"comment line", {": keep-alive\n\n", hi}, {"Hi"}},
      {"CR LF endings", {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\r\n\r\n"}, {"Hi"}},
      {"line split across reads", {hi.substr(0, 10), hi.substr(10, 7), hi.substr(17)}, {"Hi"}},
      {"not JSON", {"data: {oops\n", hi}, {"Hi"}},
      {"no choices", {"data: {\"choices\":[]}\n", "data: {\"x\":1}\n", hi}, {"Hi"}},
      {"only the first choice",
       {"data: {\"choices\":[{\"delta\":{}},{\"delta\":{\"content\":\"no\"}}]}\n", hi},
       {"Hi"}},
      {"unterminated last line is dropped", {hi, "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"}, {"Hi"}},
      {"character split between reads", {"data: {\"choices\":[{\"delta\":{\"content\":\"\xC3", "\xA9\"}}]}\n"}, {"\xC3\xA9"}},
      {"ill-formed bytes replaced", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"}, {"a\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    // The two bytes C3 A9 come in separate reads and must leave as one character, while a lone FF
    // becomes EF BF BD, the replacement character. Repairing bytes before the line is whole would
    // spoil the first of these cases.
    auto r = read(c.pieces);
    std::vector<std::string> deltas;
    for (const auto& e : r.events)
      if (e["type"] == "text-delta") deltas.push_back(e["delta"]);
    EXPECT_EQ(deltas, c.deltas) << c.name;
  }
}

TEST(ChatEvents, ToolCallsCollectByIndex) {
  // Index 1 arrives before index 0, yet the calls come out in index order. The third chunk repeats
  // index 1 with another id and name: the first ones stay, and just its arguments are appended.
  auto r = read({tool_chunk(Json::array({fragment(1, "call_b", "corvane", "{\"command\":")})),
                 tool_chunk(Json::array({fragment(0, "call_a", "corvane", "{}")})),
                 tool_chunk(Json::array({fragment(1, "ignored", "other", "\"snapshot\"}")})),
                 tool_chunk(Json::array({fragment(1, std::nullopt, std::nullopt, "")})), "data: [DONE]\n"});
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].id, "call_a");
  EXPECT_EQ(r.calls[1].id, "call_b");
  EXPECT_EQ(r.calls[1].name, "corvane");
  EXPECT_EQ(r.calls[1].arguments, "{\"command\":\"snapshot\"}");
  // The first fragment of an index gives a start and a delta, later ones a delta each. Events stay
  // in order of arrival, so call_b's start precedes call_a's.
  EXPECT_EQ(types(r), (std::vector<std::string>{"tool-input-start", "tool-input-delta", "tool-input-start",
                                                "tool-input-delta", "tool-input-delta", "tool-input-delta"}));
  EXPECT_EQ(r.events[0], (Json{{"toolCallId", "call_b"}, {"toolName", "corvane"}, {"type", "tool-input-start"}}));
  // The third chunk's delta goes out under call_b, the id first seen for index 1, and not under
  // the id the chunk itself carries.
  EXPECT_EQ(r.events[4], (Json{{"inputTextDelta", "\"snapshot\"}"}, {"toolCallId", "call_b"}, {"type", "tool-input-delta"}}));
  EXPECT_EQ(r.events[5]["inputTextDelta"], "");
}

TEST(ChatEvents, FragmentsWithoutIndexMerge) {
  // With no index to tell calls apart, both fragments land in one call. The second id, "c2", does
  // not open another.
  auto r = read({tool_chunk(Json::array({fragment(std::nullopt, "c1", "corvane", "{\"a\"")})),
                 tool_chunk(Json::array({fragment(std::nullopt, "c2", "corvane", ":1}")}))});
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].id, "c1");
  EXPECT_EQ(r.calls[0].arguments, "{\"a\":1}");
}

TEST(ChatEvents, TextClosesBeforeToolCallsAndReopensWithANewId) {
  auto r = read({content_chunk("Looking"), tool_chunk(Json::array({fragment(0, "c", "corvane", "{}")})),
                 content_chunk("more")});
  ASSERT_EQ(types(r), (std::vector<std::string>{"text-start", "text-delta", "text-end", "tool-input-start",
                                                "tool-input-delta", "text-start", "text-delta", "text-end"}));
  // Events 0 to 2 are the first block and 5 to 7 the second. A client matches deltas to blocks by
  // id, so reusing the first id would add "more" to a block already closed.
  EXPECT_EQ(r.events[2]["id"], r.events[0]["id"]);
  EXPECT_NE(r.events[5]["id"], r.events[0]["id"]);
  EXPECT_EQ(r.events[7]["id"], r.events[5]["id"]);
}

TEST(ChatEvents, ABodyThatBreaksOffKeepsWhatCame) {
  auto r = read({tool_chunk(Json::array({fragment(0, "c", "corvane", "{\"comm")}))});
  ASSERT_EQ(r.calls.size(), 1u);
  // The cut-off arguments are kept as raw text. The reader does not parse them, so whoever uses
  // the call must expect incomplete JSON.
  EXPECT_EQ(r.calls[0].arguments, "{\"comm");
  EXPECT_FALSE(r.ended_by_done);
}

}  // namespace
}  // namespace corvane::commands

#include "cli/src/commands/chat.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "cli/src/commands/chat_tool.hpp"
#include "cli/src/commands/skills_prompt.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/cpp/commands/stub_corvane.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::commands {
namespace {

using json::Json;
using testing::FixtureRequest;
using testing::FixtureResponse;
using testing::FixtureServer;
using namespace std::chrono_literals;

// Keeps every write; refuses them all once `open` is false.
class RecordingSink : public ChatSink {
 public:
  // Set to false before chat() to play a client that has gone away; write then answers false and
  // records nothing.
  bool open = true;
  std::vector<std::string> writes;
  boost::asio::awaitable<bool> write(std::string_view bytes) override {
    if (open) writes.emplace_back(bytes);
    co_return open;
  }
  // The event frames after the head, however they were written.
  std::vector<std::string> frames() const {
    // The first write is the HTTP head, so joining starts at 1. The rest is joined before it is
    // cut, because a write may hold several frames or part of one.
    std::string stream;
    for (std::size_t i = 1; i < writes.size(); ++i) stream += writes[i];
    std::vector<std::string> out;
    // A frame keeps its closing blank line, so it can be compared with constants such as
    // kDoneFrame. Bytes after the last blank line are left out, which makes an unterminated frame
    // show up as a missing one.
    for (std::size_t begin = 0, end; (end = stream.find("\n\n", begin)) != std::string::npos; begin = end + 2)
      out.push_back(stream.substr(begin, end + 2 - begin));
    return out;
  }
  // The events as objects ("[DONE]" as the text itself).
  std::vector<Json> events() const {
    std::vector<Json> out;
    // The loop keeps the vector returned by frames() alive, so the string_view into `frame` stays
    // valid in the body.
    for (const std::string& frame : frames()) {
      std::string_view data = std::string_view(frame).substr(6);
      data.remove_suffix(2);
      // The end mark is not JSON, and parsing it would leave nothing to dereference. It is kept as
      // a string, which is how types() tells it from the event objects.
      out.push_back(data == "[DONE]" ? Json("[DONE]") : *json::parse(data));
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.is_string() ? std::string(e) : std::string(e["type"]));
    return out;
  }
};

// Wraps each delta in a frame of its own with a single choice. Three deltas thus give four data
// lines, counting the closing [DONE].
std::string sse(const std::vector<Json>& deltas, bool done = true) {
  std::string body;
  for (const auto& delta : deltas) body += "data: " + json::dump(Json{{"choices", Json::array({Json{{"delta", delta}}})}}) + "\n\n";
  if (done) body += "data: [DONE]\n\n";
  return body;
}

FixtureResponse stream(std::string body) {
  FixtureResponse response = FixtureResponse::text(std::move(body));
  response.headers = {{"Content-Type", "text/event-stream"}};
  // Smaller than a frame: the one for {"content":"ok"} is 48 bytes long with its blank line. Lines
  // therefore cross chunk borders, and the handler has to join them.
  response.chunk_size = 40;
  return response;
}

// The opening fragment of a call, with the id and name that the later pieces lack.
Json tool_call(std::string arguments) {
  return Json{{"tool_calls", Json::array({Json{{"function", {{"arguments", arguments}, {"name", "corvane"}}},
                                                 {"id", "call_1"}, {"index", 0}}})}};
}
// A later piece has just the index to tie it to its call, so it must be 0, as in tool_call.
Json more_arguments(std::string arguments) {
  return Json{{"tool_calls", Json::array({Json{{"function", {{"arguments", arguments}}}, {"index", 0}}})}};
}

// Names no model, so the requests made with it show the default one. Its session "s" turns up
// again in the tool's arguments.
const std::string kHiBody = R"({"messages":[{"role":"user","parts":[{"type":"text","text":"hi"}]}],"session":"s"})";

struct ChatFixture : ::testing::Test {
  FixtureServer gateway;
  testing::ScopedEnv env;
  runtime::Runtime rt;
  RecordingSink sink;
  ChatFixture() {
    // The surplus slashes at the end of the URL are deliberate: the first test expects the path
    // /v1/chat/completions, without doubled slashes. The model is unset so that a value from the
    // developer's shell cannot replace the default.
    env.set("AI_GATEWAY_API_KEY", "test-key").set("AI_GATEWAY_URL", gateway.url("/") + "//").unset("AI_GATEWAY_MODEL");
    // ChatLimits::from_env reads this variable, so a leftover value must not reach these tests.
    env.unset("CORVANE_CHAT_TEST_LIMITS");
  }
  // The second argument goes into the response head as it stands, so it must end in CR LF. The
  // call returns when the request is finished, so the sink can be read right afterwards.
  void chat(std::string body, ChatLimits limits = {}) {
    runtime::block_on(rt, handle_chat_request(sink, "Access-Control-Allow-Origin: http://localhost\r\n", std::move(body), limits));
  }
  std::vector<Json> gateway_bodies() const {
    std::vector<Json> bodies;
    for (const auto& request : gateway.requests()) bodies.push_back(*json::parse(request.body));
    return bodies;
  }
};

TEST_F(ChatFixture, AnsweredTextIsWrittenAsTheStreamFrames) {
  // The role sent along with the text produces no event of its own: one delta gives start, delta
  // and end of a single block.
  gateway.route("/v1/chat/completions", [](const auto&) { return stream(sse({{{"role", "assistant"}, {"content", "Hi"}}})); });
  chat(kHiBody);

  ASSERT_EQ(sink.frames().size(), 8u);
  EXPECT_EQ(sink.writes[0],
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
            "x-halvern-ai-ui-message-stream: v1\r\nAccess-Control-Allow-Origin: http://localhost\r\n\r\n");
  const auto events = sink.events();
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"start", "start-step", "text-start", "text-delta", "text-end",
                                                    "finish-step", "finish", "[DONE]"}));
  const auto frames = sink.frames();
  EXPECT_EQ(frames[1], kStartStepFrame);
  EXPECT_EQ(frames[5], kFinishStepFrame);
  EXPECT_EQ(frames[6], kFinishFrame);
  EXPECT_EQ(frames[7], kDoneFrame);
  EXPECT_EQ(events[0]["messageId"].get<std::string>().size(), 36u);
  // The id is random, so it is compared with the one in text-start and not with a fixed value.
  EXPECT_EQ(events[3], (Json{{"delta", "Hi"}, {"id", events[2]["id"]}, {"type", "text-delta"}}));

  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const Json body = *json::parse(requests[0].body);
  // The default, used when neither the request body nor the environment names a model.
  EXPECT_EQ(body["model"], "anthropic/claude-sonnet-4.6");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["tools"], chat_tool_definitions());
  // The system prompt comes first. A message whose sole part is text is sent with a plain string
  // as its content, not with a list of parts.
  EXPECT_EQ(body["messages"], Json::array({Json{{"content", get_system_prompt()}, {"role", "system"}},
                                           Json{{"content", "hi"}, {"role", "user"}}}));
  EXPECT_EQ(requests[0].body, json::dump(body));  // compact, keys sorted
}

TEST_F(ChatFixture, AToolTurnRunsTheCommandAndAsksAgain) {
  testing::StubCorvane stub;
  stub.env().set("CORVANE_STUB_STDOUT", "- heading \"Example\" [ref=e1]\n");
  // Counts the gateway's requests, and is atomic because the handler may run on another thread
  // than the test.
  std::atomic<int> round = 0;
  gateway.route("/v1/chat/completions", [&](const auto&) {
    // The first request is answered with a tool call in three fragments, the second with text. Had
    // the second reply also been a tool call, the loop would go on asking.
    if (round++ == 0) return stream(sse({tool_call(""), more_arguments("{\"command\":"), more_arguments("\"snapshot\"}")}));
    return stream(sse({{{"content", "The page "}}, {{"content", "shows Example."}}}));
  });
  chat(kHiBody);

  // Two steps, one for each gateway request. The tool's output belongs to the step that asked for
  // it, so finish-step comes after tool-output-available and before the second start-step.
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"start", "start-step", "tool-input-start", "tool-input-delta",
                                                    "tool-input-delta", "tool-input-delta", "tool-input-available",
                                                    "tool-output-available", "finish-step", "start-step", "text-start",
                                                    "text-delta", "text-delta", "text-end", "finish-step", "finish",
                                                    "[DONE]"}));
  const auto events = sink.events();
  EXPECT_EQ(events[2], (Json{{"toolCallId", "call_1"}, {"toolName", "corvane"}, {"type", "tool-input-start"}}));
  EXPECT_EQ(events[3]["inputTextDelta"].get<std::string>() + events[4]["inputTextDelta"].get<std::string>() +
                events[5]["inputTextDelta"].get<std::string>(),
            "{\"command\":\"snapshot\"}");
  // Here the input is a parsed object, while the deltas before it carried pieces of its text.
  EXPECT_EQ(events[6], (Json{{"input", {{"command", "snapshot"}}}, {"toolCallId", "call_1"}, {"toolName", "corvane"},
                             {"type", "tool-input-available"}}));
  // The stub prints a line feed at the end; the output is trimmed before it goes to the client
  // and, below, to the gateway.
  EXPECT_EQ(events[7], (Json{{"output", "- heading \"Example\" [ref=e1]"}, {"toolCallId", "call_1"},
                             {"type", "tool-output-available"}}));

  const auto runs = stub.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The session from the request body is put in front of the command the model gave.
  EXPECT_EQ(runs[0]["args"], Json::array({"--session", "s", "snapshot"}));

  const auto bodies = gateway_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& messages = bodies[1]["messages"];
  // The second request repeats the system prompt and the user's message, then adds the assistant's
  // call and the tool's answer.
  ASSERT_EQ(messages.size(), 4u);
  // The arguments go back as text, joined from the three fragments. "type" is added by the
  // handler, as the fragments had none, and there is no "content" key because the model sent no
  // text.
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"},
                               {"tool_calls", Json::array({Json{{"function", {{"arguments", "{\"command\":\"snapshot\"}"},
                                                                              {"name", "corvane"}}},
                                                                {"id", "call_1"},
                                                                {"type", "function"}}})}}));
  // tool_call_id ties this answer to the call in the message before it.
  EXPECT_EQ(messages[3], (Json{{"content", "- heading \"Example\" [ref=e1]"}, {"role", "tool"}, {"tool_call_id", "call_1"}}));
}

TEST_F(ChatFixture, ArgumentsThatAreNotJsonRunAnEmptyCommand) {
  std::atomic<int> round = 0;
  gateway.route("/v1/chat/completions", [&](const auto&) {
    // "not json" cannot be parsed, so the call goes on with an empty object as input. No command
    // is found in it, the tool refuses, and the refusal is passed on as ordinary output, not as an
    // error event.
    return stream(round++ == 0 ? sse({tool_call("not json")}) : sse({{{"content", "ok"}}}));
  });
  testing::StubCorvane stub;
  chat(kHiBody);
  const auto events = sink.events();
  // Guards the indexes below: start, start-step, tool-input-start and tool-input-delta come first,
  // which puts the input at 4 and the output at 5.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[4]["input"], Json::object());
  EXPECT_EQ(events[5]["output"], "Blocked: '' is not a valid corvane command.");
  EXPECT_TRUE(stub.runs().empty());
}

TEST_F(ChatFixture, RefusalsBeforeTheStream) {
  const struct {
    std::string name;
    bool key;
    std::string body;
    // `answer` is compared as a prefix, because the parser's own message follows "Invalid JSON: ".
    // The first case also fixes the order of the checks: its body is not JSON either, yet the
    // missing key decides and the status is 500, not 400.
    std::string status, answer;
  } cases[] = {
      {"no key, even for a body that is not JSON", false, "{oops", "500 Internal Server Error",
       R"({"error":"AI_GATEWAY_API_KEY not set. Set the AI_GATEWAY_API_KEY environment variable to enable AI chat."})"},
      {"not JSON", true, "{\"a\":", "400 Bad Request", R"({"error":"Invalid JSON: )"},
  };
  for (const auto& c : cases) {
    // The cases share one sink, so the writes of the previous case have to go first.
    sink.writes.clear();
    if (c.key) env.set("AI_GATEWAY_API_KEY", ""); else env.unset("AI_GATEWAY_API_KEY");
    chat(c.body);
    ASSERT_EQ(sink.writes.size(), 2u) << c.name;
    EXPECT_TRUE(sink.writes[1].starts_with(c.answer)) << sink.writes[1];
    // The length is taken from the body that was really written, so the header must agree with it
    // byte for byte.
    EXPECT_EQ(sink.writes[0], "HTTP/1.1 " + c.status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(sink.writes[1].size()) +
                                  "\r\nConnection: close\r\nAccess-Control-Allow-Origin: http://localhost\r\n\r\n")
        << c.name;
  }
  // Both refusals come before the gateway is contacted.
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(ChatFixture, GatewayFailuresEndTheTurnWithAnError) {
  gateway.route("/v1/chat/completions", [](const auto&) { return FixtureResponse::text(R"({"error":"bad key"})", 401); });
  // Valid JSON but not an object: the request is not refused, it just brings no messages, so the
  // gateway gets the system prompt alone.
  chat("[]");
  // A failed step gets no finish-step; the error is followed directly by finish and the end mark,
  // so the client still sees a complete stream.
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"start", "start-step", "error", "finish", "[DONE]"}));
  // The gateway's reply body becomes the error text unchanged. Being JSON itself, it has its
  // quotes escaped once more inside the event.
  EXPECT_EQ(sink.frames()[2], "data: {\"errorText\":\"{\\\"error\\\":\\\"bad key\\\"}\",\"type\":\"error\"}\n\n");
  EXPECT_EQ(gateway_bodies().at(0)["messages"].size(), 1u);

  std::string closed_url;
  {
    // Lives for this block only. Once it is destroyed, its address should have no listener, so the
    // next request fails to connect.
    FixtureServer gone;
    closed_url = gone.url("/");
  }
  env.set("AI_GATEWAY_URL", closed_url);
  sink.writes.clear();
  chat("null");
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"start", "start-step", "error", "finish", "[DONE]"}));
  const std::string error = sink.events()[2]["errorText"];
  // Just the prefix is fixed; the rest depends on the system's error message.
  EXPECT_TRUE(error.starts_with("Gateway request failed: ")) << error;
}

TEST_F(ChatFixture, LimitsEndTheLoop) {
  gateway.route("/v1/chat/completions", [](const auto&) {
    // Every reply asks for another tool call, so the loop ends by a limit and not by an answer.
    // The command is a refused one, so no program is started.
    FixtureResponse response = stream(sse({tool_call("{\"command\":\"rm -rf /\"}")}));
    response.delay = 150ms;
    return response;
  });
  // The values are rounds, deadline and time for one tool. With 150 ms per reply, three rounds
  // stay far below 300 s, so the count of 3 ends the loop.
  chat(kHiBody, ChatLimits{3, 300s, 10s});
  auto types = sink.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "start-step"), 3);
  EXPECT_EQ(std::count(types.begin(), types.end(), "finish-step"), 3);
  // Running out of rounds is not reported as an error: the stream ends as after a normal answer.
  EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
  EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()), (std::vector<std::string>{"finish-step", "finish", "[DONE]"}));
  EXPECT_EQ(gateway.requests().size(), 3u);

  // Each round takes longer than the deadline's 200 ms: the next one ends the loop.
  sink.writes.clear();
  chat(kHiBody, ChatLimits{50, 200ms, 10s});
  types = sink.types();
  EXPECT_EQ(std::vector<std::string>(types.end() - 4, types.end()),
            (std::vector<std::string>{"finish-step", "error", "finish", "[DONE]"}));
  // The error is third from the end, before finish and [DONE]. Its wording is constant and does
  // not follow the 200 ms passed in.
  EXPECT_EQ(sink.events()[types.size() - 3]["errorText"], "Chat session timed out (5 minute limit).");
  // With a delay of 150 ms per reply, the first round normally ends before the 200 ms are up and
  // the second at about 300 ms, after which the loop stops. A slow machine may already stop after
  // one round, hence the range.
  const auto rounds = std::count(types.begin(), types.end(), "start-step");
  EXPECT_GE(rounds, 1);
  EXPECT_LE(rounds, 2);
  // The gateway still holds the three requests of the first half, and each round adds one.
  EXPECT_EQ(gateway.requests().size(), 3u + std::size_t(rounds));
}

TEST_F(ChatFixture, AClientGoneAtTheHeadEndsTheRequest) {
  gateway.route("/v1/chat/completions", [](const auto&) { return stream(sse({{{"content", "Hi"}}})); });
  // The write of the head fails, so the handler gives up before it asks the gateway.
  sink.open = false;
  chat(kHiBody);
  EXPECT_TRUE(gateway.requests().empty());
}

// 12 UI messages over the size threshold.
std::string large_conversation() {
  // 12 messages of 20000 characters make 240000 in all. Each is filled with its own letter, 'a'
  // for message 0 up to 'l' for message 11, so a test can tell which ones were kept.
  Json messages = Json::array();
  for (int i = 0; i < 12; ++i)
    messages.push_back(Json{{"content", std::string(20000, 'a' + i % 26)}, {"role", i % 4 == 0 ? "user" : "assistant"}});
  return json::dump(Json{{"messages", messages}, {"model", "m1"}});
}

TEST_F(ChatFixture, ALargeConversationIsCompactedFirst) {
  gateway.route("/v1/chat/completions", [](const FixtureRequest& request) {
    // The summary request is told from the chat request by "stream": false, and its answer is one
    // JSON object instead of a stream.
    if ((*json::parse(request.body))["stream"] == false)
      return FixtureResponse::text(R"({"choices":[{"message":{"content":"Earlier: pages opened."}}]})");
    return stream(sse({{{"content", "ok"}}}));
  });
  chat(large_conversation());

  auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  // The client hears about the compaction in the second event, right after start.
  EXPECT_EQ(events[1], (Json{{"messageMetadata", {{"compacted", true}, {"keepLastN", 8}, {"summary", "Earlier: pages opened."}}},
                             {"type", "message-metadata"}}));
  const auto bodies = gateway_bodies();
  // The summary is fetched first, then the turn itself is streamed. The model named in the body is
  // used for the summary too.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["model"], "m1");
  EXPECT_EQ(bodies[0]["stream"], false);
  const Json& messages = bodies[1]["messages"];
  ASSERT_EQ(messages.size(), 10u);  // prompt, summary, UI messages 4 to 11
  EXPECT_EQ(messages[1], (Json{{"content", "[Conversation summary]\nEarlier: pages opened."}, {"role", "system"}}));
  // Message 4 is the first one kept, as 12 - 8 = 4, and its letter is 'a' + 4 = 'e'.
  EXPECT_EQ(messages[2]["content"], std::string(20000, 'e'));
}

TEST_F(ChatFixture, AFailedCompactionWarnsAndSendsEverything) {
  gateway.route("/v1/chat/completions", [](const FixtureRequest& request) {
    // Just the summary request fails; the chat request after it is answered as usual.
    if ((*json::parse(request.body))["stream"] == false) return FixtureResponse::text("down", 500);
    return stream(sse({{{"content", "ok"}}}));
  });
  chat(large_conversation());
  EXPECT_EQ(sink.events().at(1)["messageMetadata"],
            (Json{{"compacted", false}, {"warning", "Conversation is large but compaction failed. Responses may be degraded."}}));
  // Request 0 is the failed summary. Request 1 carries the prompt and all 12 messages, 13
  // together, so nothing is lost.
  EXPECT_EQ(gateway_bodies().at(1)["messages"].size(), 13u);
  const auto types = sink.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
}

TEST(Chat, ConvertsTheDashboardsMessages) {
  const auto prompt = Json{{"content", "P"}, {"role", "system"}};
  // A file part counts as an image when its media type starts with "image/", so "image" and
  // "text/plain" are dropped. `content` is the fallback when the parts are missing or not a list,
  // and it must be a string. Messages without a role are left out.
  const struct {
    std::string name;
    Json ui;
    Json gateway;  // after the prompt
    // For each UI message, the index in the converted list where it stands, or where the next one
    // goes if it was dropped. The prompt takes index 0, so counting starts at 1. In {1, 1, 2, 2,
    // 2} message 0 is dropped, "done" is at 1, two more are dropped and "fallback" is at 2.
    std::vector<std::uint64_t> map;
  } cases[] = {
      {"one text part", Json::parse(R"([{"role":"user","parts":[{"type":"text","text":"hi"}]}])"),
       Json::parse(R"([{"content":"hi","role":"user"}])"), {1}},
      {"text and image",
       Json::parse(R"([{"role":"user","parts":[{"type":"text","text":"see"},{"type":"file","url":"data:x","mediaType":"image/png"}]}])"),
       Json::parse(R"([{"content":[{"text":"see","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"}],"role":"user"}])"),
       {1}},
      {"an image alone", Json::parse(R"([{"role":"user","parts":[{"type":"file","url":"u","mediaType":"image/"}]}])"),
       Json::parse(R"([{"content":[{"image_url":{"url":"u"},"type":"image_url"}],"role":"user"}])"), {1}},
      {"nothing usable, then content",
       Json::parse(R"([{"role":"user","parts":[{"type":"text","text":""},{"type":"file","url":"u","mediaType":"image"},
                      {"type":"file","url":"u","mediaType":"text/plain"},{"type":"tool-corvane"}]},
                      {"role":"assistant","content":"done"},{"content":"no role"},{"role":"user","content":5},
                      {"role":"user","parts":"x","content":"fallback"}])"),
       Json::parse(R"([{"content":"done","role":"assistant"},{"content":"fallback","role":"user"}])"), {1, 1, 2, 2, 2}},
      {"not a list", Json::object(), Json::array(), {}},
  };
  for (const auto& c : cases) {
    auto conversation = convert_conversation(c.ui, "P");
    // The prompt is there even when the input is not a list at all.
    Json expected = Json::array({prompt});
    for (const auto& m : c.gateway) expected.push_back(m);
    EXPECT_EQ(conversation.messages, expected) << c.name;
    EXPECT_EQ(conversation.ui_map, c.map) << c.name;
  }
}

TEST(Chat, StatusTellsWhetherChatIsConfigured) {
  const struct {
    std::optional<std::string> key, model;
    std::string status;
  } cases[] = {
      {std::nullopt, "m", R"({"enabled":false})"},
      {"", std::nullopt, R"({"enabled":true})"},
      {"k", "my-model", R"({"enabled":true,"model":"my-model"})"},
      {"k\xFF", "m", R"({"enabled":false})"},
  };
  // Without a usable key the model is left out of the answer, even if one is set. A key that is
  // not valid UTF-8 counts as unusable.
  for (const auto& c : cases) {
    testing::ScopedEnv env("AI_GATEWAY_API_KEY", c.key);
    // value_or avoids reading a missing model; the next line then removes the variable again for
    // that case.
    env.set("AI_GATEWAY_MODEL", c.model.value_or(""));
    if (!c.model) env.unset("AI_GATEWAY_MODEL");
    EXPECT_EQ(chat_status_json(), c.status);
  }
}

TEST(Chat, TestLimitsComeFromTheEnvironment) {
  // "bogus" has no value and "x" is not a number. Both entries are passed over without spoiling
  // the others, and the deadline keeps its default of 300 s.
  testing::ScopedEnv env("CORVANE_CHAT_TEST_LIMITS", "rounds=2,tool_ms=300,bogus,deadline_ms=x");
  const ChatLimits limits = ChatLimits::from_env();
  EXPECT_EQ(limits.rounds, 2u);
  EXPECT_EQ(limits.tool, 300ms);
  EXPECT_EQ(limits.deadline, 300s);
}

}  // namespace
}  // namespace corvane::commands

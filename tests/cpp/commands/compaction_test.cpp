#include "cli/src/commands/compaction.hpp"

#include <gtest/gtest.h>

#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::commands {
namespace {

using json::Json;
using testing::FixtureResponse;
using testing::FixtureServer;

Json message(std::string role, Json content = "x") { return Json{{"content", std::move(content)}, {"role", std::move(role)}}; }

// A list whose messages have these roles (the system prompt first).
Json roles(std::initializer_list<std::string> names) {
  Json list = Json::array();
  for (const auto& name : names) list.push_back(message(name));
  return list;
}

TEST(Compaction, SplitKeepsTheLastUserMessageAtOrBeforeTheTarget) {
  const struct {
    std::string name;
    Json messages;
    std::size_t split;
  } cases[] = {
      {"user messages at 1 and 3 of 12",
       roles({"system", "user", "assistant", "user", "assistant", "tool", "assistant", "tool", "assistant", "tool",
              "assistant", "tool"}),
       3},
      {"no user message up to the target",
       roles({"system", "assistant", "assistant", "assistant", "assistant", "assistant", "assistant", "user", "user",
              "assistant"}),
       4},
      {"user at the target", roles({"system", "assistant", "assistant", "assistant", "user", "a", "a", "a", "a", "a"}), 4},
      {"at most keep + 1", roles({"system", "user", "user", "user", "user", "user", "user"}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(find_safe_split(c.messages, c.messages.size(), 6), c.split) << c.name;
}

TEST(Compaction, SummaryInputListsContentsAndToolCalls) {
  const std::string long_text(2001, 'a');
  const std::string accented = std::string(1999, 'b') + "\xC3\xA9";  // the 2000th byte inside "é"
  Json calls = Json::array({Json{{"function", {{"arguments", "{\"command\":\"open x\"}"}, {"name", "corvane"}}}},
                            Json{{"function", {{"name", 5}}}}});
  Json messages = Json::array({message("system", "prompt"), message("user", "go"), message("assistant", long_text),
                               Json{{"role", "assistant"}, {"tool_calls", calls}},
                               Json{{"content", accented}, {"role", 7}},
                               message("user", Json::array({Json{{"text", "t"}, {"type", "text"}}})),
                               message("tool", "")});
  EXPECT_EQ(build_summary_text(messages, 1, messages.size()),
            "[user] go\n\n[assistant] " + std::string(2000, 'a') + "...[truncated]\n\n"
            "[assistant tool:corvane] {\"command\":\"open x\"}\n[assistant tool:] \n"
            "[unknown] " + std::string(1999, 'b') + "...[truncated]\n\n");
}

TEST(Compaction, EstimateCountsTextsAndJson) {
  Json messages = Json::array({message("system", "12345"), message("user", Json::array({1, 2})),
                               Json{{"role", "assistant"}, {"tool_calls", Json::array({"ab"})}}, Json{{"role", "x"}}});
  EXPECT_EQ(estimate_chars(messages), 5u + 5u + 6u);
}

struct Gateway {
  FixtureServer server;
  GatewayTarget target() const { return {server.url("/v1/chat/completions"), "k", "m"}; }
};

// A conversation of `count` messages big enough to compact.
Json large(std::size_t count) {
  Json list = Json::array({message("system", "prompt")});
  for (std::size_t i = 1; i < count; ++i) list.push_back(message(i == 1 || i == 3 ? "user" : "assistant", std::string(30000, 'x')));
  return list;
}

TEST(Compaction, ReplacesTheOlderMessagesWithTheSummary) {
  Gateway gateway;
  gateway.server.route("/v1/chat/completions", [](const auto&) {
    return FixtureResponse::text(R"({"choices":[{"message":{"content":"They opened a page."}}]})");
  });
  runtime::Runtime rt;
  Json messages = large(12);
  const Json original = messages;
  // UI messages 0..10 began at 1..11; one more produced nothing at the end.
  std::vector<std::uint64_t> ui_map = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto compaction = runtime::block_on(rt, compact_conversation(messages, ui_map, gateway.target()));

  ASSERT_EQ(compaction.outcome, Compaction::Outcome::succeeded);
  EXPECT_EQ(compaction.summary, "They opened a page.");
  EXPECT_EQ(compaction.kept, 10u);  // map entries >= 3
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[0], original[0]);
  EXPECT_EQ(messages[1], (Json{{"content", "[Conversation summary]\nThey opened a page."}, {"role", "system"}}));
  EXPECT_EQ(messages[2], original[3]);
  EXPECT_EQ(messages[10], original[11]);
  EXPECT_EQ(compaction_metadata(compaction),
            (Json{{"compacted", true}, {"keepLastN", 10}, {"summary", "They opened a page."}}));

  const auto requests = gateway.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
  const Json body = *json::parse(requests[0].body);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["model"], "m");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][1]["content"], build_summary_text(original, 1, 3));
}

TEST(Compaction, RunsOnlyOverBothThresholds) {
  Gateway gateway;
  runtime::Runtime rt;
  std::vector<std::uint64_t> map;
  Json eight = large(8);
  Json small = roles({"system", "user", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a"});
  EXPECT_EQ(runtime::block_on(rt, compact_conversation(eight, map, gateway.target())).outcome, Compaction::Outcome::not_run);
  EXPECT_EQ(runtime::block_on(rt, compact_conversation(small, map, gateway.target())).outcome, Compaction::Outcome::not_run);
  EXPECT_EQ(gateway.server.requests().size(), 0u);
}

TEST(Compaction, AnyFailedSummaryLeavesTheConversation) {
  const struct {
    std::string name;
    FixtureResponse response;
  } cases[] = {
      {"status 500", FixtureResponse::text(R"({"choices":[{"message":{"content":"s"}}]})", 500)},
      {"not JSON", FixtureResponse::text("oops")},
      {"no text content", FixtureResponse::text(R"({"choices":[{"message":{"content":null}}]})")},
      {"no choices", FixtureResponse::text(R"({"choices":[]})")},
  };
  runtime::Runtime rt;
  for (const auto& c : cases) {
    Gateway gateway;
    gateway.server.route("/v1/chat/completions", [&](const auto&) { return c.response; });
    Json messages = large(12);
    const Json original = messages;
    auto compaction = runtime::block_on(rt, compact_conversation(messages, {}, gateway.target()));
    EXPECT_EQ(compaction.outcome, Compaction::Outcome::failed) << c.name;
    EXPECT_EQ(messages, original) << c.name;
  }
  EXPECT_EQ(compaction_metadata(Compaction{Compaction::Outcome::failed, "", 0}),
            (Json{{"compacted", false}, {"warning", "Conversation is large but compaction failed. Responses may be degraded."}}));
}

TEST(Compaction, AnEmptySummaryStillSucceeds) {
  Gateway gateway;
  gateway.server.route("/v1/chat/completions",
                       [](const auto&) { return FixtureResponse::text(R"({"choices":[{"message":{"content":""}}]})"); });
  runtime::Runtime rt;
  Json messages = large(12);
  auto compaction = runtime::block_on(rt, compact_conversation(messages, {}, gateway.target()));
  EXPECT_EQ(compaction.outcome, Compaction::Outcome::succeeded);
  EXPECT_EQ(messages[1]["content"], "[Conversation summary]\n");
}

}  // namespace
}  // namespace corvane::commands

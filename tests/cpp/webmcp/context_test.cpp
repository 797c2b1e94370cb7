// The response context: its bounds and when the registry reports it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/webmcp/context.hpp"
#include "cli/src/native/webmcp/runtime_state.hpp"

namespace corvane::webmcp {
namespace {

// The size is computed last, because record_size works from the record and has to see the fields
// filled in.
ToolRecord tool(std::string name, std::string description = "d", std::string frame = "F1") {
  ToolRecord record;
  record.name = std::move(name);
  record.description = std::move(description);
  record.frameId = std::move(frame);
  record.origin = "http://127.0.0.1:1";
  record.size = record_size(record);
  return record;
}

std::vector<std::string> listed_names(const Json& context) {
  std::vector<std::string> out;
  for (const auto& entry : context["tools"]) out.push_back(entry["name"]);
  return out;
}

TEST(WebMcpContext, TwoToolsSortedByName) {
  // Passed as sub, add and expected as add, sub: the context sorts by name and does not keep the
  // caller's order.
  const Json context = context_from_tools({tool("sub", "takes away"), tool("add", "adds two")});
  EXPECT_EQ(context, (Json{{"available", true},
                           {"experimental", true},
                           {"status", "ready"},
                           {"toolCount", 2},
                           {"tools",
                            {{{"description", "adds two"}, {"frameId", "F1"}, {"name", "add"}, {"origin", "http://127.0.0.1:1"}},
                             {{"description", "takes away"}, {"frameId", "F1"}, {"name", "sub"}, {"origin", "http://127.0.0.1:1"}}}},
                           {"truncated", false},
                           {"untrusted", true}}));
}

TEST(WebMcpContext, EntryAndSizeLimits) {
  std::vector<ToolRecord> twenty;
  // Counting from 100 gives names of equal length, t100 to t119, whose text order is also their
  // numeric order.
  for (int i = 0; i < 20; ++i) twenty.push_back(tool("t" + std::to_string(100 + i)));
  const Json many = context_from_tools(twenty);
  // toolCount is the number of tools on the page, not of those listed: 20 against 16.
  EXPECT_EQ(many["toolCount"], 20);
  EXPECT_EQ(many["tools"].size(), 16u);
  EXPECT_EQ(many["truncated"], true);

  const Json long_description = context_from_tools({tool("a", std::string(200, 'x'))});
  EXPECT_EQ(long_description["tools"][0]["description"],
            std::string(160, 'x') + "\n[truncated: showing 160 of 200 bytes]");
  // One shortened description is enough to set the flag, even though no tool was left out.
  EXPECT_EQ(long_description["truncated"], true);

  // Entries of 1,500 bytes: two fit, the third does not, a small later one does.
  auto wide = [](char c) {
    ToolRecord probe = tool(std::string(1, c), "");
    Json entry{{"description", ""}, {"frameId", probe.frameId}, {"name", probe.name}, {"origin", probe.origin}};
    return tool(std::string(1500 - entry.dump().size() + 1, c), "");
  };
  // The first two entries take 3,000 bytes and a third would make 4,500. The entry for d is 75
  // bytes and still goes in, so an entry that does not fit is skipped and does not end the list.
  const Json budget = context_from_tools({wide('a'), wide('b'), wide('c'), tool("d")});
  EXPECT_EQ(listed_names(budget), (std::vector<std::string>{wide('a').name, wide('b').name, "d"}));
  EXPECT_EQ(budget["toolCount"], 4);
  EXPECT_EQ(budget["truncated"], true);
}

TEST(WebMcpContext, ReportedOnceUntilToolsOrPageChange) {
  RuntimeState registry;
  const std::vector<ToolRecord> tools{tool("add")};
  EXPECT_FALSE(registry.context_update("S", {})) << "a page that never had tools";
  ASSERT_TRUE(registry.context_update("S", tools));
  EXPECT_FALSE(registry.context_update("S", tools));
  auto changed = tools;
  // The record's size is left as it was, so the new report must come from the schema itself.
  changed[0].inputSchema = Json{{"type", "object"}};
  EXPECT_TRUE(registry.context_update("S", changed)) << "a schema is not shown but still counts";
  EXPECT_TRUE(registry.context_update("S2", changed)) << "another tab with the same tools";
  auto emptied = registry.context_update("S2", {});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(*emptied, (Json{{"available", false}, {"experimental", true}, {"status", "ready"}, {"toolCount", 0},
                            {"tools", Json::array()}, {"truncated", false}, {"untrusted", true}}));
  // The empty context was reported for S2 once, so it is not repeated.
  EXPECT_FALSE(registry.context_update("S2", {}));
  EXPECT_FALSE(registry.context_unavailable()) << "nothing reported, nothing to withdraw";
  // Puts a context with tools back in place, so that the withdrawal below has something to
  // withdraw. It is reported once, and the next call returns nothing.
  ASSERT_TRUE(registry.context_update("S", tools));
  EXPECT_EQ(registry.context_unavailable(),
            (Json{{"experimental", true}, {"status", "unavailable"}, {"untrusted", true}}));
  EXPECT_FALSE(registry.context_unavailable());
}

TEST(WebMcpContext, GenerationMovesWithTheRegistry) {
  RuntimeState registry;
  auto before = registry.generation();
  registry.apply_tools_added("S", Json{{"tools", {{{"name", "a"}, {"frameId", "F"}}}}}, "null");
  EXPECT_NE(registry.generation(), before);
  before = registry.generation();
  (void)registry.tools("S");
  // Reading the tools leaves the generation alone. Adding tools moves it, and so does a context
  // that was reported, as the last check shows.
  EXPECT_EQ(registry.generation(), before);
  ASSERT_TRUE(registry.context_update("S", *registry.tools("S")));
  EXPECT_NE(registry.generation(), before);
}

}  // namespace
}  // namespace corvane::webmcp

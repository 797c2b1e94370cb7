// The tool registry: bounds, batch errors, ordering, frames and origins,
// and the stateless helpers.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/native/webmcp/tool_values.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::webmcp {
namespace {

// Drives the per-scope tool table of RuntimeState with batches shaped like the browser's, then
// checks the stateless helpers for lookup, frame origins, truncation and input size. Batches enter
// through apply_tools_added and apply_tools_removed, and tools() answers with either the sorted
// records or the error held for the scope. An error hides the records from that call, so some
// tests look into page_tools directly. No test shares a registry with another.
const std::string kScope = "S1";

// The one-letter description keeps each record tiny, so hundreds of them reach the count bound
// long before the metadata bound.
Json declared_tool(std::string name, std::string frame = "F1") {
  return Json{{"name", std::move(name)}, {"frameId", std::move(frame)}, {"description", "d"}};
}

Json batch(std::vector<Json> tools) { return Json{{"tools", std::move(tools)}}; }

// A tool whose own serialized text is exactly `size` bytes.
Json tool_of_size(std::string name, std::size_t size) {
  // The empty description makes base count everything but the filler. For "big" that is 46 bytes,
  // so 262144 needs 262098 letters. An 'x' is never escaped and adds exactly one byte; a size
  // below base would wrap the unsigned subtraction.
  Json t{{"name", name}, {"frameId", "F1"}, {"description", ""}};
  const std::size_t base = json::dump(t).size();
  t["description"] = std::string(size - base, 'x');
  return t;
}

// Joins name and frame as "a/f1", so one vector comparison checks order and frame together.
std::vector<std::string> names(const std::vector<ToolRecord>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name + "/" + t.frameId);
  return out;
}

TEST(ToolRegistry, RecordSizeIsTheLengthOfItsTextInDeclarationOrder) {
  ToolRecord record;
  record.name = "a\"b\\c\n\x01";
  record.description = "d\xc3\xa9";
  record.inputSchema = Json{{"type", "object"}, {"properties", {{"a", {{"type", "number"}}}}}};
  record.annotations = Json::array({1.5, nullptr, true});
  record.origin = "http://127.0.0.1:8080";
  record.frameId = "F";
  for (std::optional<std::int64_t> node : {std::optional<std::int64_t>(), std::optional<std::int64_t>(-42)}) {
    record.backendNodeId = node;
    nlohmann::ordered_json ordered{{"name", record.name},     {"description", record.description},
                                   {"inputSchema", record.inputSchema}, {"annotations", record.annotations},
                                   {"origin", record.origin}, {"frameId", record.frameId}};
    // The key is added only when a node is set, so a record without one must be measured without
    // the key, not with a null.
    if (node) ordered["backendNodeId"] = *node;
    EXPECT_EQ(record_size(record), ordered.dump().size());
  }
}

TEST(ToolRegistry, OneToolAtTheRecordBoundIsStoredOneByteMoreIsRefused) {
  struct Case {
    std::size_t size;
    bool stored;
  };
  // The bound is inclusive: exactly kMaxToolBytes is stored, and one byte more is refused.
  for (auto [size, stored] : {Case{kMaxToolBytes, true}, Case{kMaxToolBytes + 1, false}}) {
    RuntimeState registry;
    registry.apply_tools_added(kScope, batch({tool_of_size("big", size)}), "null");
    auto tools = registry.tools(kScope);
    if (stored) {
      ASSERT_TRUE(tools) << tools.error();
      EXPECT_EQ(tools->size(), 1u);
    } else {
      ASSERT_FALSE(tools);
      // The reported size is that of the declared JSON, 262145 bytes here. The stored record would
      // be longer, as it also carries an origin, a schema and annotations.
      EXPECT_EQ(tools.error(),
                "webmcp_output_too_large: WebMCP tool record is 262145 bytes; maximum is 262144 bytes");
      EXPECT_TRUE(registry.page_tools[kScope].empty());
    }
  }
}

TEST(ToolRegistry, ToolCountBoundIsWithdrawnOnceBackWithin) {
  RuntimeState registry;
  // Names must differ, because a repeated frame and name would replace a record instead of raising
  // the count.
  for (std::size_t i = 0; i < kMaxToolsPerPage; ++i)
    registry.apply_tools_added(kScope, batch({declared_tool("t" + std::to_string(i))}), "null");
  ASSERT_TRUE(registry.tools(kScope));
  EXPECT_EQ(registry.tools(kScope)->size(), kMaxToolsPerPage);
  registry.apply_tools_added(kScope, batch({declared_tool("extra")}), "null");
  EXPECT_EQ(registry.page_tools[kScope].size(), kMaxToolsPerPage + 1);  // stored all the same
  ASSERT_FALSE(registry.tools(kScope));
  EXPECT_EQ(registry.tools(kScope).error(), "webmcp_output_too_large: Current page exposes more than 512 WebMCP tools");
  // Going from 513 back to 512 withdraws the error within the removal itself; no separate
  // validation call is needed.
  registry.apply_tools_removed(kScope, batch({declared_tool("t0")}));
  ASSERT_TRUE(registry.tools(kScope));
  EXPECT_EQ(registry.tools(kScope)->size(), kMaxToolsPerPage);
}

TEST(ToolRegistry, MetadataBoundAtItsSizeAndOneByteOver) {
  // Four records summing to the bound, then one byte more. Each is over the
  // one-tool bound, so they are stored directly.
  for (std::size_t extra : {0u, 1u}) {
    RuntimeState registry;
    for (int i = 0; i < 4; ++i) {
      ToolRecord record;
      record.name = "t" + std::to_string(i);
      record.frameId = "F1";
      record.origin = "null";
      // A quarter of 2097152 is 524288. In the second round the last record takes 524289, which
      // puts the sum at 2097153.
      const std::size_t want = kMaxPageToolBytes / 4 + (i == 3 ? extra : 0);
      // The description is still empty when record_size runs on the right, so the difference is
      // exactly the filler needed.
      record.description = std::string(want - record_size(record), 'x');
      // The record carries its own length, so it is set only after the description is final.
      record.size = record_size(record);
      ASSERT_EQ(record.size, want);
      registry.page_tools[kScope].insert_or_assign({record.frameId, record.name}, record);
    }
    // Inserting into page_tools skips the checks made by apply_tools_added, so the bounds are
    // validated by hand before tools() is asked.
    registry.validate_tool_bounds(kScope);
    if (extra == 0) {
      EXPECT_TRUE(registry.tools(kScope));
    } else {
      ASSERT_FALSE(registry.tools(kScope));
      EXPECT_EQ(registry.tools(kScope).error(),
                "webmcp_output_too_large: Current page exposes more than 2097152 bytes of WebMCP tool metadata");
    }
  }
}

TEST(ToolRegistry, BatchErrorsOutliveValidAdditionsUntilThePageIsCleared) {
  RuntimeState registry;
  Json no_frame{{"name", "x"}};
  Json no_name{{"frameId", "F1"}};
  // A faulty entry does not stop its batch: the valid tool between the two bad ones is still
  // stored. The scope then reports the fault of the last entry, the missing name.
  registry.apply_tools_added(kScope, batch({no_frame, declared_tool("ok"), no_name}), "null");
  EXPECT_EQ(registry.page_tools[kScope].size(), 1u);
  ASSERT_FALSE(registry.tools(kScope));
  EXPECT_EQ(registry.tools(kScope).error(), "webmcp_invalid_tool: WebMCP tool is missing name");
  registry.apply_tools_added(kScope, batch({declared_tool("later")}), "null");
  EXPECT_FALSE(registry.tools(kScope)) << "a later valid addition keeps the error";
  // A bounds error replaces it and is then withdrawn.
  for (std::size_t i = 0; i < kMaxToolsPerPage; ++i)
    registry.apply_tools_added(kScope, batch({declared_tool("n" + std::to_string(i))}), "null");
  // "ok", "later" and 512 new names make 514 records, two over the bound.
  EXPECT_TRUE(registry.tools(kScope).error().starts_with("webmcp_output_too_large"));
  // Both removals are needed, since 513 would still be too many. The missing-name error does not
  // come back at 512, because the bounds error overwrote it.
  registry.apply_tools_removed(kScope, batch({declared_tool("n0"), declared_tool("n1")}));
  EXPECT_TRUE(registry.tools(kScope));

  registry.apply_tools_added(kScope, batch({no_frame}), "null");
  EXPECT_EQ(registry.tools(kScope).error(), "webmcp_invalid_tool: WebMCP tool is missing frameId");
  registry.clear_page_tools(kScope);
  ASSERT_TRUE(registry.tools(kScope));
  EXPECT_TRUE(registry.tools(kScope)->empty());
}

TEST(ToolRegistry, FieldsAreTakenAsTheBrowserSentThem) {
  RuntimeState registry;
  // A value of the wrong type is dropped, not reported. A numeric description becomes empty, and a
  // node id is kept only if it is an integer that fits std::int64_t, which rules out 4.5 and
  // 2^64-1.
  registry.apply_tools_added(
      kScope,
      batch({Json{{"name", "a"}, {"frameId", "F1"}, {"description", 5}, {"backendNodeId", 42}},
             Json{{"name", "b"}, {"frameId", "F1"}, {"inputSchema", nullptr}, {"backendNodeId", 4.5}},
             Json{{"name", "c"}, {"frameId", "F1"}, {"backendNodeId", 18446744073709551615ull}}}),
      "null");
  auto tools = registry.tools(kScope);
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 3u);
  EXPECT_EQ((*tools)[0].description, "");
  EXPECT_EQ((*tools)[0].inputSchema, Json::object());
  EXPECT_EQ((*tools)[0].annotations, Json::object());
  EXPECT_EQ((*tools)[0].backendNodeId, 42);
  // An explicit null schema stays null; only an absent one becomes an empty object.
  EXPECT_TRUE((*tools)[1].inputSchema.is_null());
  EXPECT_FALSE((*tools)[1].backendNodeId);
  EXPECT_FALSE((*tools)[2].backendNodeId);
  EXPECT_EQ((*tools)[0].to_json(), (Json{{"annotations", Json::object()}, {"backendNodeId", 42}, {"description", ""},
                                         {"frameId", "F1"}, {"inputSchema", Json::object()}, {"name", "a"},
                                         {"origin", "null"}}));
}

TEST(ToolRegistry, SameFrameAndNameKeepsTheLaterAndListsSortByNameThenFrame) {
  RuntimeState registry;
  Json first = declared_tool("a", "f1");
  first["description"] = "first";
  registry.apply_tools_added(kScope, batch({declared_tool("b", "f1"), declared_tool("a", "f2"), first}), "null");
  Json second = declared_tool("a", "f1");
  second["description"] = "second";
  // Records are keyed by frame and name, so this replaces a/f1 and the list stays at three.
  registry.apply_tools_added(kScope, batch({second}), "null");
  auto tools = registry.tools(kScope);
  ASSERT_TRUE(tools);
  // Name ranks before frame: a/f2 comes ahead of b/f1, although its frame sorts later.
  EXPECT_EQ(names(*tools), (std::vector<std::string>{"a/f1", "a/f2", "b/f1"}));
  EXPECT_EQ((*tools)[0].description, "second");
  // A scope that was never filled gives an empty list, not an error.
  EXPECT_TRUE(registry.tools("never-seen")->empty());
}

TEST(ToolRegistry, OriginsFollowTheirFrames) {
  RuntimeState registry;
  registry.apply_tools_added(kScope, batch({declared_tool("a", "F1")}), "null");
  EXPECT_EQ(registry.tools(kScope)->front().origin, "null");
  registry.update_frame_origin(kScope, "F1", "https://a.test");
  const auto updated = registry.tools(kScope)->front();
  EXPECT_EQ(updated.origin, "https://a.test");
  // The new origin is ten bytes longer than "null", so the stored size has to be recomputed with
  // it.
  EXPECT_EQ(updated.size, record_size(updated));
  registry.apply_tools_added(kScope, batch({declared_tool("b", "F1")}), "fallback");
  // An origin known for the frame wins over the one passed with the batch, which serves only
  // frames without one, such as F2 below. Sorting by name puts the newest tool at the back.
  EXPECT_EQ(registry.tools(kScope)->back().origin, "https://a.test");
  registry.apply_tools_added(kScope, batch({declared_tool("c", "F2")}), "fallback");
  EXPECT_EQ(registry.tools(kScope)->back().origin, "fallback");

  ASSERT_TRUE(registry.insert(InvocationRecord::pending("i1", "a", "F1", "o")));
  ASSERT_TRUE(registry.insert(InvocationRecord::pending("i2", "c", "F2", "o")));
  // Clearing a frame drops its tools and its origin, and fails its pending invocations so that
  // none waits on a page context that is gone. F2 keeps its tool and its pending call.
  registry.clear_frame_scope(kScope, "F1");
  EXPECT_EQ(names(*registry.tools(kScope)), (std::vector<std::string>{"c/F2"}));
  EXPECT_FALSE(registry.frame_origins[kScope].contains("F1"));
  EXPECT_EQ(registry.invocation("i1")->status, "failed");
  EXPECT_EQ(registry.invocation("i1")->error, context_changed_error());
  EXPECT_TRUE(registry.invocation("i2")->is_pending());
}

TEST(ToolRegistry, ClearPageToolsMakesTheLastContextReportAgain) {
  RuntimeState registry;
  registry.apply_tools_added(kScope, batch({declared_tool("a")}), "null");
  auto tools = *registry.tools(kScope);
  // The result says whether the tools are news: true the first time, false for an identical list.
  ASSERT_TRUE(registry.context_update(kScope, tools));
  EXPECT_FALSE(registry.context_update(kScope, tools));
  registry.clear_page_tools(kScope);
  EXPECT_TRUE(registry.context_update(kScope, tools)) << "same tools, page navigated";
  registry.enable_results.emplace(kScope, Result<void>{});
  registry.clear_all();
  EXPECT_TRUE(registry.enable_results.empty());
  EXPECT_FALSE(registry.last_context);
}

TEST(ToolRegistry, ResolveTool) {
  std::vector<ToolRecord> tools(3);
  tools[0].name = "x", tools[0].frameId = "f1";
  tools[1].name = "x", tools[1].frameId = "f2";
  tools[2].name = "y", tools[2].frameId = "f1";
  struct Case {
    std::string name;
    std::optional<std::string> frame;
    std::string expected;  // frame id of the match, or the message
  };
  // "x" lives in f1 and f2, so it needs a frame; "y" occurs once and resolves by name alone.
  const std::vector<Case> cases = {
      {"y", std::nullopt, "f1"},
      {"x", "f2", "f2"},
      {"x", std::nullopt,
       "webmcp_ambiguous_tool: WebMCP tool 'x' exists in multiple frames. Retry with --frame <frame-id>. Matching "
       "frames: f1, f2"},
      {"x", "f3", "webmcp_tool_not_found: No WebMCP tool named 'x' in frame 'f3'"},
      {"z", std::nullopt, "webmcp_tool_not_found: No WebMCP tool named 'z'"},
  };
  for (const auto& c : cases) {
    auto found = resolve_tool(tools, c.name, c.frame);
    EXPECT_EQ(found ? found->frameId : found.error(), c.expected) << c.name;
  }
}

TEST(ToolRegistry, FrameOrigin) {
  struct Case {
    Json frame;
    std::optional<std::string> origin;
  };
  // An empty or "://" securityOrigin gives way to the url. There the default port 443 is dropped
  // and 8080 kept, about: and data: give "null", unparsable text comes back unchanged, and a frame
  // with neither member has no origin.
  const std::vector<Case> cases = {
      {Json{{"securityOrigin", "https://x.test"}, {"url", "http://other/"}}, "https://x.test"},
      {Json{{"securityOrigin", "://"}, {"url", "https://x.test:443/a?b#c"}}, "https://x.test"},
      {Json{{"securityOrigin", ""}, {"url", "http://x.test:8080/a"}}, "http://x.test:8080"},
      {Json{{"url", "about:blank"}}, "null"},
      {Json{{"url", "data:text/html,hi"}}, "null"},
      {Json{{"url", "not a url"}}, "not a url"},
      {Json{{"url", ""}}, ""},
      {Json{{"id", "F"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_origin(c.frame), c.origin) << c.frame.dump();
}

TEST(ToolRegistry, BoundedString) {
  const std::string ascii(70'000, 'a');
  // The limit covers only the kept text; the marker is added on top, so the result may exceed it.
  EXPECT_EQ(bounded_string(ascii, 65'536),
            std::string(65'536, 'a') + "\n[truncated: showing 65536 of 70000 bytes]");
  // A three-byte character across byte 65,536 is cut before its first byte.
  std::string wide = std::string(65'535, 'a') + "\xe2\x82\xac" + std::string(10, 'b');
  EXPECT_EQ(bounded_string(wide, 65'536), std::string(65'535, 'a') + "\n[truncated: showing 65535 of 65548 bytes]");
  EXPECT_EQ(bounded_string("short", 5), "short");
  // The cut falls inside the first character, so nothing of it is kept.
  EXPECT_EQ(bounded_string("\xe2\x82\xac", 1), "\n[truncated: showing 0 of 3 bytes]");
}

TEST(ToolRegistry, ValidateInput) {
  Json exact{{"v", ""}};
  // The frame {"v":""} takes 8 bytes, leaving 1048568 letters to land exactly on the bound.
  exact["v"] = std::string(kMaxInputBytes - json::dump(exact).size(), 'x');
  Json over = exact;
  over["v"] = over["v"].get<std::string>() + "x";
  struct Case {
    Json params;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {Json::object(), ""},
      {exact, ""},
      {over, "webmcp_invalid_input: WebMCP input is 1048577 bytes; maximum is 1048576 bytes"},
      {Json::array(), "webmcp_invalid_input: WebMCP params must be a JSON object"},
      {Json(nullptr), "webmcp_invalid_input: WebMCP params must be a JSON object"},
      {Json("text"), "webmcp_invalid_input: WebMCP params must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto valid = validate_input(c.params);
    EXPECT_EQ(valid ? std::string() : valid.error(), c.error);
  }
  // A lone 0xff byte is not valid UTF-8, so the input cannot be serialized. That must come back as
  // an error with the usual prefix; the rest of the text is left open.
  auto broken = validate_input(Json{{"s", std::string("\xff")}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("webmcp_invalid_input: ")) << broken.error();
}

}  // namespace
}  // namespace corvane::webmcp

#include "cli/src/native/snapshot/tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/snapshot/tree_reading.hpp"
#include "tests/cpp/snapshot/ax_builder.hpp"

namespace corvane::snapshot {
namespace {

using json::Json;
using testing::Ax;
using testing::ax_list;

TEST(ExtractAxString, EveryJsonKind) {
  const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
      {std::nullopt, ""}, {Json(nullptr), ""}, {Json::array({1}), ""}, {Json::object({{"a", 1}}), ""},
      {Json(true), "true"}, {Json(false), "false"}, {Json(5), "5"}, {Json(-2), "-2"}, {Json(1.5), "1.5"},
      {Json("text"), "text"}, {Json(""), ""},
  };
  for (const auto& [value, text] : cases) {
    std::optional<cdp::AXValue> v;
    if (value) v = cdp::AXValue{"any", *value};
    EXPECT_EQ(extract_ax_string(v), text) << (value ? value->dump() : "absent");
  }
  EXPECT_EQ(extract_ax_string(std::nullopt), "");
}

TEST(BuildTree, PlaceholdersLinksAndRoots) {
  auto tree = build_tree(ax_list({
      Ax("1", "RootWebArea", "Doc").ignored().kids({"2", "3", "9"}),  // kept though ignored
      Ax("2", "generic").ignored().kids({"4"}),                        // placeholder keeps its child
      Ax("3", "InlineTextBox", "x"),                                   // placeholder
      Ax("4", "button", "Go").backend(44).value(true),                 // a bool value gives none
      Ax("5", "paragraph").kids({"6", "7"}),                           // listed by no one: a root
      Ax("6", "StaticText", "a"),
      Ax("7", "StaticText", "b").kids({"4"}),  // merged into "6"; the link keeps it as parent
      Ax("4", "link", "Later"),                // repeated id: the last index answers
  }));
  ASSERT_EQ(tree.nodes.size(), 8u);
  EXPECT_EQ(tree.nodes[0].role, "RootWebArea");
  EXPECT_EQ(tree.nodes[1].role, "");
  EXPECT_EQ(tree.nodes[1].children, std::vector<std::size_t>{7});
  EXPECT_EQ(tree.nodes[2].role, "");
  EXPECT_EQ(tree.nodes[3].backend_node_id, 44);
  EXPECT_FALSE(tree.nodes[3].value);
  EXPECT_EQ(tree.nodes[0].children, (std::vector<std::size_t>{1, 2}));  // "9" is unknown
  EXPECT_EQ(tree.nodes[5].name, "ab");
  EXPECT_EQ(tree.nodes[6].role, "");
  EXPECT_TRUE(tree.nodes[6].children.empty());
  EXPECT_EQ(tree.nodes[7].parent, 6u);
  // The button is no child: its id now names the link.
  EXPECT_EQ(tree.roots, (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(tree.nodes[7].depth, 2u);
}

TEST(BuildTree, ClearingATextNodeMakesItsChildrenRoots) {
  auto tree = build_tree(ax_list({Ax("1", "paragraph").kids({"2", "3"}), Ax("2", "StaticText", "a"),
                                  Ax("3", "StaticText", "b").kids({"4"}), Ax("4", "link", "L")}));
  EXPECT_EQ(tree.roots, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(tree.nodes[3].depth, 0u);
}

TEST(BuildTree, PropertiesLaterOverridesEarlier) {
  auto tree = build_tree(ax_list({Ax("1", "heading", "H")
                                      .prop("level", 2)
                                      .prop("level", Json(std::uint64_t{1} << 63))  // too big: none
                                      .prop("checked", true)
                                      .prop("checked", Json::array())
                                      .prop("required", true)
                                      .prop("required", "yes")
                                      .prop("description", "ignored")}));
  const auto& n = tree.nodes[0];
  EXPECT_FALSE(n.level);
  EXPECT_EQ(n.checked, "false");
  EXPECT_FALSE(n.required);
}

// Every member of every node, one line each, then the roots.
std::string shown(const SnapshotTree& tree) {
  std::string out;
  auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  for (const auto& n : tree.nodes)
    out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", n.role, n.name, opt(n.level), opt(n.checked),
                       opt(n.expanded), opt(n.selected), opt(n.disabled), opt(n.required), opt(n.value),
                       fmt::join(n.children, ","), opt(n.parent), n.depth, opt(n.backend_node_id));
  return out + fmt::format("roots {}", fmt::join(tree.roots, ","));
}

// A reply frame as the client hands it to a command that wants R: read while
// routed, else by the fallbacks.
template <class R>
std::string tree_of_reply(const std::string& frame) {
  auto routed = cdp::route_frame(frame, cdp::ExpectedReply{1, &cdp::read_reply_record<R>});
  auto read = cdp::read_reply<R>(std::move(routed.reply));
  if (!read) return fmt::format("failure {}: {}", static_cast<int>(read.error().kind), read.error().message);
  if constexpr (std::is_same_v<R, AXTreeReply>) return shown(std::move(read->nodes).finish());
  else return shown(build_tree(std::move(read->nodes)));
}

TEST(AXTreeReply, ReadsAndFailsAsTheRecordsDo) {
  std::string chain = R"({"nodes":[)";
  for (int i = 0; i < 40; ++i)
    chain += fmt::format(R"({}{{"nodeId":"{}","role":{{"type":"role","value":"{}"}},"childIds":["{}"]}})",
                         i ? "," : "", i, i % 3 ? "generic" : "link", i + 1);
  chain += "]}";
  const std::string results[] = {
      R"({"nodes":[]})",
      R"({"nodes":[
        {"nodeId":"1","ignored":false,"role":{"type":"role","value":"RootWebArea"},"name":{"type":"computedString","value":"Doc"},
         "childIds":["2","3","01","9223372036854775808","x","404"],"backendDOMNodeId":1},
        {"nodeId":"2","ignored":true,"role":{"type":"role","value":"none"},"childIds":["4"]},
        {"nodeId":"3","role":{"type":"role","value":"heading"},"name":{"type":"computedString","value":"Title"},
         "properties":[{"name":"level","value":{"type":"integer","value":2}},
                       {"name":"expanded","value":{"type":"booleanOrUndefined","value":false}},
                       {"name":"selected","value":{"type":"boolean","value":true}}],"childIds":[5],"backendDOMNodeId":3},
        {"nodeId":"4","role":{"type":"role","value":"checkbox"},"name":{"type":"computedString","value":"Agree"},
         "properties":[{"name":"checked","value":{"type":"tristate","value":"mixed"}},
                       {"name":"disabled","value":{"type":"boolean","value":true}},
                       {"name":"required","value":{"type":"boolean","value":"yes"}},
                       {"name":"level","value":{"type":"integer","value":1.5}},
                       {"name":"checked","value":{"type":"tristate"}}],"backendDOMNodeId":-4},
        {"nodeId":5,"role":{"type":"role","value":"StaticText"},"name":{"type":"computedString","value":"Title"},"childIds":["6"]},
        {"nodeId":"6","role":{"type":"role","value":"InlineTextBox"},"name":{"type":"computedString","value":"Title"}},
        {"nodeId":"01","role":{"type":"role","value":"combobox"},"value":{"type":"string","value":"pick"},
         "properties":[{"name":"checked","value":{"type":"boolean","value":true}},{"name":"level","value":{"type":"integer","value":3}}]},
        {"nodeId":"9223372036854775808","role":{"type":"role","value":"slider"},"value":{"type":"number","value":1.5},
         "properties":[{"name":"checked","value":{"type":"x","value":[1]}}]},
        {"nodeId":"x","role":{"type":"role","value":"button"},"name":{"type":"computedString","value":"B"},"value":{"type":"string","value":""},"description":{"type":"s","value":"d"}},
        {"nodeId":"1","role":{"type":"internalRole","value":7},"name":{"type":"computedString","value":true},"ignored":false,"chromeRole":{"type":"internalRole","value":1}}
      ]})",
      chain,
      R"({"nodes":[["7",null,null,null,null,null,null,null,null]]})",
      // Read through the fallbacks: a lone surrogate, a repeated member.
      R"({"nodes":[{"nodeId":"1","role":{"type":"role","value":"button"},"name":{"type":"computedString","value":"\ud800x"}}]})",
      R"({"nodes":[{"nodeId":"1","nodeId":"2","role":{"type":"role","value":"button"}}]})",
      R"({"nodes":[{"nodeId":"1"}],"nodes":[{"nodeId":"2"}]})",
      // Failures.
      R"({})",
      R"({"nodes":{}})",
      R"({"nodes":null})",
      R"({"nodes":[{"role":{"type":"role","value":"button"}}]})",
      R"({"nodes":[{"nodeId":"1","properties":[{"name":"x"}]}]})",
      R"({"nodes":[{"nodeId":"1","role":{"value":"button"}}]})",
      R"({"nodes":[{"nodeId":"1","ignored":"no"}]})",
      R"({"nodes":[{"nodeId":"1"},5]})",
      R"({"nodes":[["1"]]})",
      R"({"nodes":[{"nodeId":1.5}]})",
  };
  for (const auto& result : results) {
    const std::string frame = fmt::format(R"({{"id":1,"result":{}}})", result);
    EXPECT_EQ(tree_of_reply<AXTreeReply>(frame), tree_of_reply<cdp::GetFullAXTreeResult>(frame)) << result;
    auto value = json::parse(result);
    if (!value) continue;
    auto records = json::from_json<cdp::GetFullAXTreeResult>(*value);
    auto reply = json::from_json<AXTreeReply>(*value);
    ASSERT_EQ(reply.has_value(), records.has_value()) << result;
    if (!reply) EXPECT_EQ(reply.error(), records.error());
    else EXPECT_EQ(shown(std::move(reply->nodes).finish()), shown(build_tree(std::move(records->nodes))));
  }
  // The typical tree reads in full, linked by the ids' texts.
  const std::string typical = fmt::format(R"({{"id":1,"result":{}}})", results[1]);
  EXPECT_TRUE(tree_of_reply<AXTreeReply>(typical).starts_with("RootWebArea|Doc|-|-|-|-|-|-|-|1,2,6,7,8|-|0|1\n"));
}

TEST(PromoteHiddenInputs, LabelsWrappingHiddenControls) {
  auto tree = build_tree(ax_list({Ax("1", "LabelText").backend(1), Ax("2", "generic", "Named").backend(2),
                                  Ax("3", "generic").backend(3), Ax("4", "button").backend(4)}));
  CursorElements cursor = {
      {1, {"clickable", {"cursor:pointer"}, "Small", HiddenInputType::radio, "true"}},
      {2, {"clickable", {"onclick"}, "Other", HiddenInputType::checkbox, std::nullopt}},
      {3, {"clickable", {"onclick"}, "No input", std::nullopt, std::nullopt}},
      {4, {"clickable", {"onclick"}, "Button", HiddenInputType::checkbox, "mixed"}},
  };
  promote_hidden_inputs(tree.nodes, cursor);
  EXPECT_EQ(tree.nodes[0].role, "radio");
  EXPECT_EQ(tree.nodes[0].name, "Small");
  EXPECT_EQ(tree.nodes[0].checked, "true");
  EXPECT_EQ(tree.nodes[1].role, "checkbox");
  EXPECT_EQ(tree.nodes[1].name, "Named");
  EXPECT_FALSE(tree.nodes[1].checked);
  EXPECT_EQ(tree.nodes[2].role, "generic");
  EXPECT_EQ(tree.nodes[3].role, "button");
}

TEST(CollectBackendNodeIds, WholeSubtreeIncludingShadowRootsAndFrames) {
  auto dom = json::parse(R"({"backendNodeId": 1, "children": [
      {"backendNodeId": 2, "shadowRoots": [{"backendNodeId": 3, "children": [{"backendNodeId": 4}]}]},
      {"backendNodeId": "5", "contentDocument": {"backendNodeId": 6, "children": [{"backendNodeId": 7.5}]}},
      {"backendNodeId": 18446744073709551615}, 42]})");
  ASSERT_TRUE(dom);
  std::unordered_set<std::int64_t> ids{100};
  collect_backend_node_ids(*dom, ids);
  EXPECT_EQ(ids, (std::unordered_set<std::int64_t>{100, 1, 2, 3, 4, 6}));
}

// The tree lays generated content out in boxes of no element (a line's
// quotes beside a block), under no node of the scope but its own.
TEST(CollectBackendNodeIds, PseudoElementsOfTheSubtree) {
  auto dom = json::parse(R"({"backendNodeId": 1, "children": [{"backendNodeId": 2, "pseudoElements": [
      {"backendNodeId": 3, "pseudoType": "before"}, {"backendNodeId": 4, "pseudoType": "after"}]}]})");
  ASSERT_TRUE(dom);
  std::unordered_set<std::int64_t> ids;
  collect_backend_node_ids(*dom, ids);
  EXPECT_EQ(ids, (std::unordered_set<std::int64_t>{1, 2, 3, 4}));
}

TEST(FrameLoader, FindsTheFrameDepthFirst) {
  auto tree = json::parse(R"({"frame": {"id": "main", "loaderId": "L0"}, "childFrames": [
      {"frame": {"id": "a", "loaderId": ""}, "childFrames": [{"frame": {"id": "a1", "loaderId": "L2"}}]},
      {"frame": {"id": "b", "loaderId": "L3"}}]})");
  ASSERT_TRUE(tree);
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string_view>>> cases = {
      {std::nullopt, "L0"}, {"main", "L0"}, {"a1", "L2"}, {"b", "L3"}, {"a", std::nullopt}, {"zz", std::nullopt},
  };
  for (const auto& [frame, loader] : cases) EXPECT_EQ(frame_loader(*tree, frame), loader) << frame.value_or("-");
  auto empty = json::parse(R"({"frame": {"id": "main", "loaderId": ""}})");
  EXPECT_EQ(frame_loader(*empty, std::nullopt), std::nullopt);
}

TEST(RoleNameTracker, OccurrenceNumbersAndDuplicates) {
  RoleNameTracker tracker;
  EXPECT_EQ(tracker.track("button", "Save", 3), 0u);
  EXPECT_EQ(tracker.track("button", "Open", 4), 0u);
  EXPECT_EQ(tracker.track("button", "Save", 7), 1u);
  EXPECT_EQ(tracker.track("link", "Save", 8), 0u);
  EXPECT_EQ(tracker.track("button", "Save", 9), 2u);
  EXPECT_EQ(tracker.get_duplicates(), (std::unordered_map<std::string, std::size_t>{{"button:Save", 3}}));
  EXPECT_EQ(tracker.entries().size(), 5u);
  EXPECT_EQ(tracker.entries()[2], (std::pair<std::size_t, std::string>{7, "button:Save"}));
}

}  // namespace
}  // namespace corvane::snapshot

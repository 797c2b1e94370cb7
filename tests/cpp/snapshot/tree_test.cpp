#include "cli/src/native/snapshot/tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

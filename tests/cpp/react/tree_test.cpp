// The component tree's records and its text listing.

#include <gtest/gtest.h>

#include "cli/src/native/react/tree.hpp"

namespace corvane::react {
namespace {

// The header ends without a newline; each listed node brings its own in front, so an empty tree is
// the header alone.
constexpr std::string_view kHeader =
    "# React component tree\n"
    "# Columns: depth id parent name [key=...]\n"
    "# Use `react inspect <id>` for props/hooks/state. IDs valid until next navigation.";

// The parent is taken before the name and key so that these two can be left out, while the record
// itself keeps the parent last.
TreeNode tree_node(std::int64_t id, std::int64_t type, std::int64_t parent, std::optional<std::string> name = {},
              std::optional<std::string> key = {}) {
  return TreeNode{id, type, std::move(name), std::move(key), parent};
}

struct TreeCase {
  const char* what;
  std::vector<TreeNode> nodes;
  std::string lines;  // after the header
};

class FormatTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(FormatTree, Lists) { EXPECT_EQ(format_tree(GetParam().nodes), std::string(kHeader) + GetParam().lines); }

// A name wins over the type, which supplies a label just for unnamed nodes. A parent of 0 starts a
// new root at depth 0, printed as "-"; a node whose parent is not in the list is dropped. The key
// with a null character is built with its length, since a plain literal would stop after "n".
// Combining and zero-width characters are escaped by code point, while é and the Chinese character
// stay readable. For a repeated id the first entry counts, which also breaks the parent loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTree,
    ::testing::Values(
        TreeCase{"empty", {}, ""},
        TreeCase{"subtrees after their node, second root at depth 0",
                 {tree_node(1, 11, 0), tree_node(2, 5, 1, "App"), tree_node(3, 5, 2, "Counter"), tree_node(4, 5, 1, "Footer"),
                  tree_node(9, 11, 0), tree_node(10, 5, 9, "Other")},
                 "\n0 1 - Root\n1 2 1 App\n2 3 2 Counter\n1 4 1 Footer\n0 9 - Root\n1 10 9 Other"},
        TreeCase{"unnamed kinds",
                 {tree_node(1, 11, 0), tree_node(2, 12, 1), tree_node(3, 13, 1), tree_node(4, 5, 1), tree_node(5, 11, 1, "Named")},
                 "\n0 1 - Root\n1 2 1 Suspense\n1 3 1 SuspenseList\n1 4 1 (5)\n1 5 1 Named"},
        TreeCase{"unknown parent left out, negative parent",
                 {tree_node(1, 11, 0), tree_node(2, 5, 77, "Lost"), tree_node(3, 5, 1, "Kept"), tree_node(-4, 5, 3, "Neg"),
                  tree_node(5, 5, -4, "Under")},
                 "\n0 1 - Root\n1 3 1 Kept\n2 -4 3 Neg\n3 5 -4 Under"},
        TreeCase{"keys escaped, empty key left out",
                 {tree_node(1, 11, 0), tree_node(2, 5, 1, "Item", "a\"b\\c"), tree_node(3, 5, 1, "Item", ""),
                  tree_node(4, 5, 1, "Item", "x\n\t\r"), tree_node(5, 5, 1, "Item", std::string("n\0l", 3)),
                  tree_node(6, 5, 1, "Item", "e\u0301\u200b\u00e9 \u4e2d")},
                 "\n0 1 - Root\n1 2 1 Item key=\"a\\\"b\\\\c\"\n1 3 1 Item\n1 4 1 Item key=\"x\\n\\t\\r\"\n"
                 "1 5 1 Item key=\"n\\0l\"\n1 6 1 Item key=\"e\\u{301}\\u{200b}\u00e9 \u4e2d\""},
        TreeCase{"parent loop and repeated id listed once",
                 {tree_node(1, 11, 0), tree_node(2, 5, 1, "A"), tree_node(1, 5, 2, "Again"), tree_node(2, 5, 1, "Twice")},
                 "\n0 1 - Root\n1 2 1 A"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(FormatTree, DeepTreeNeedsNoStack) {
  std::vector<TreeNode> nodes{tree_node(1, 11, 0)};
  // Each node is the child of the one before, so node 10001 sits at depth 10000. A listing that
  // called itself per level would need as many stack frames.
  for (std::int64_t id = 2; id <= 10'001; ++id) nodes.push_back(tree_node(id, 5, id - 1, "N"));
  const std::string text = format_tree(nodes);
  EXPECT_TRUE(text.ends_with("\n10000 10001 10000 N")) << text.substr(text.size() - 40);
}

TEST(ParseTreeNodes, ReadsNodes) {
  // The first node gives name and key as null and the third leaves them out; both read as absent.
  // The extra key "x" is ignored.
  auto nodes = parse_tree_nodes(Json::parse(
      R"([{"id":1,"type":11,"name":null,"key":null,"parent":0},{"id":2,"type":5,"name":"A","key":"k","parent":1,"x":1},
          {"id":3,"type":5,"parent":1}])"));
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[0].name, std::nullopt);
  EXPECT_EQ((*nodes)[1].name, "A");
  EXPECT_EQ((*nodes)[1].key, "k");
  EXPECT_EQ((*nodes)[2].parent, 1);
  EXPECT_EQ((*nodes)[2].key, std::nullopt);
}

// Input that must be refused, with the complete message, prefix included.
struct BadNodes {
  const char* json;
  const char* message;
};

class ParseTreeNodesRefuses : public ::testing::TestWithParam<BadNodes> {};

TEST_P(ParseTreeNodesRefuses, WithReason) {
  auto nodes = parse_tree_nodes(Json::parse(GetParam().json));
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error(), GetParam().message);
}

// 18446744073709551615 is an integer but exceeds the signed 64-bit range, so the message speaks of
// an invalid value, whereas 1.5 has the wrong type. Name and key may be null or missing, but a
// number is not converted to text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTreeNodesRefuses,
    ::testing::Values(
        BadNodes{R"({"id":1})", "Failed to parse tree nodes: invalid type: map, expected a sequence"},
        BadNodes{R"([5])", "Failed to parse tree nodes: invalid type: integer `5`, expected struct TreeNode"},
        BadNodes{R"([{"type":5,"parent":0}])", "Failed to parse tree nodes: missing field `id`"},
        BadNodes{R"([{"id":1.5,"type":5,"parent":0}])",
                 "Failed to parse tree nodes: invalid type: floating point `1.5`, expected i64"},
        BadNodes{R"([{"id":1,"type":5,"parent":18446744073709551615}])",
                 "Failed to parse tree nodes: invalid value: integer `18446744073709551615`, expected i64"},
        BadNodes{R"([{"id":1,"type":5,"parent":0,"name":7}])",
                 "Failed to parse tree nodes: invalid type: integer `7`, expected a string"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace corvane::react

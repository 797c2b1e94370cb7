#pragma once
// The component tree of a React application as the tree script reports it,
// and its text listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::react {

using Json = json::Json;

// Element type codes of the hook.
inline constexpr std::int64_t kReactRootType = 11;
inline constexpr std::int64_t kReactSuspenseType = 12;
inline constexpr std::int64_t kReactSuspenseListType = 13;

// One component as the tree script reports it.
struct TreeNode {
  std::int64_t id = 0;
  std::int64_t type = 0;
  std::optional<std::string> name;
  std::optional<std::string> key;
  std::int64_t parent = 0;  // 0 for a root
  static constexpr auto json_record() {
    return json::record("TreeNode", json::field("id", &TreeNode::id), json::field("type", &TreeNode::type),
                        json::field("name", &TreeNode::name), json::field("key", &TreeNode::key),
                        json::field("parent", &TreeNode::parent));
  }
};

// The script's array of node objects; fails with "Failed to parse tree
// nodes: {}".
Result<std::vector<TreeNode>> parse_tree_nodes(const Json& document);

// The text form: three header lines, then "depth id parent name[ key=...]"
// for every node reachable from a root, each subtree after its node. Nodes
// whose parent is not among them are left out; a repeated id is listed once.
std::string format_tree(const std::vector<TreeNode>& nodes);

// `text` as a double-quoted literal: quote, backslash, line feed, carriage
// return, tab and NUL as backslash escapes, other non-printable characters
// and combining marks as \u{hex}.
std::string quoted_literal(std::string_view text);

}  // namespace corvane::react

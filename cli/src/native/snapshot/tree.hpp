#pragma once
// The snapshot tree: one node per accessibility node, linked by index, with
// ignored nodes and inline text boxes kept as placeholders so indices stay
// valid. Building it and walking it never recurse: a child list that loops
// or a very deep tree costs neither the stack nor more than one visit a node.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/snapshot/cursor_element.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::snapshot {

struct TreeNode {
  std::string role;  // empty for a placeholder
  std::string name;
  std::optional<std::int64_t> level;
  std::optional<std::string> checked;  // "true", "false" or the browser's text
  std::optional<bool> expanded;
  std::optional<bool> selected;
  std::optional<bool> disabled;
  std::optional<bool> required;
  std::optional<std::string> value;
  std::vector<std::size_t> children;
  std::optional<std::size_t> parent;
  std::size_t depth = 0;
  std::optional<std::string> ref_id;
  bool has_ref = false;
  std::shared_ptr<const CursorElementInfo> cursor_info;  // held apart: few nodes have one
  std::optional<std::string> url;
  std::optional<std::int64_t> backend_node_id;

  // Turns the node into a placeholder: prints nothing, has no children.
  void clear() { *this = TreeNode{}; }
};

// The node list (index i is the i-th accessibility node) and the indices of
// the nodes that are no node's child, ascending.
struct SnapshotTree {
  std::vector<TreeNode> nodes;
  std::vector<std::size_t> roots;
};

// Takes the records over: their texts move into the nodes.
SnapshotTree build_tree(std::vector<cdp::AXNode> ax_nodes);

// The text of an accessibility value: strings as they are, booleans as
// "true"/"false", numbers in JSON form; anything else (or none) is empty.
std::string extract_ax_string(const std::optional<cdp::AXValue>& value);

// Generic nodes and labels that wrap a hidden radio button or checkbox become
// that control, named by the element's text when they have no name.
void promote_hidden_inputs(std::vector<TreeNode>& nodes, const CursorElements& cursor);

// Adds the backend node ids of a DOM node (as DOM.describeNode or
// DOM.getDocument give it) and of everything under it: children,
// pseudo-elements, shadow roots and frame documents.
void collect_backend_node_ids(const json::Json& dom_node, std::unordered_set<std::int64_t>& out);

// The loader id of the frame `frame_id` (the root frame when none) in a frame
// tree as Page.getFrameTree gives it; nothing when unknown or empty.
std::optional<std::string_view> frame_loader(const json::Json& frame_tree,
                                             std::optional<std::string_view> frame_id);

// Counts role and name pairs, so repeated pairs can be told apart by their
// occurrence number.
class RoleNameTracker {
 public:
  // The number of times the pair was tracked before (0 for the first).
  std::size_t track(std::string_view role, std::string_view name, std::size_t node_index);
  // Every "role:name" key tracked more than once, with its count.
  std::unordered_map<std::string, std::size_t> get_duplicates() const;

  const std::vector<std::pair<std::size_t, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::size_t, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> counts_;
};

}  // namespace corvane::snapshot

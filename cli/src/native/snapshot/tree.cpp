#include "cli/src/native/snapshot/tree.hpp"

#include <limits>

namespace corvane::snapshot {
namespace {

using json::Json;

const Json* value_of(const std::optional<cdp::AXValue>& v) {
  if (!v || !v->value || v->value->is_null()) return nullptr;
  return &*v->value;
}

std::optional<bool> bool_of(const Json* v) {
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> int64_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> checked_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
  if (v->is_string()) return v->get<std::string>();
  return std::string("false");
}

void apply_property(TreeNode& node, const cdp::AXProperty& property) {
  const Json* v = property.value.value && !property.value.value->is_null() ? &*property.value.value : nullptr;
  const std::string& name = property.name;
  if (name == "level") node.level = int64_of(v);
  else if (name == "checked") node.checked = checked_of(v);
  else if (name == "expanded") node.expanded = bool_of(v);
  else if (name == "selected") node.selected = bool_of(v);
  else if (name == "disabled") node.disabled = bool_of(v);
  else if (name == "required") node.required = bool_of(v);
}

// extract_ax_string, moving a string value out of the record.
std::string take_ax_string(std::optional<cdp::AXValue>& value) {
  if (value && value->value && value->value->is_string()) return std::move(value->value->get_ref<std::string&>());
  return extract_ax_string(value);
}

TreeNode node_of(cdp::AXNode& ax) {
  TreeNode node;
  std::string role = take_ax_string(ax.role);
  bool ignored = ax.ignored.value_or(false);
  if (ignored ? role != "RootWebArea" : role == "InlineTextBox") return node;
  node.role = std::move(role);
  node.name = take_ax_string(ax.name);
  if (const Json* v = value_of(ax.value)) {
    if (v->is_number()) node.value = json::dump(*v);
    else if (v->is_string() && !v->get_ref<const std::string&>().empty()) node.value = v->get<std::string>();
  }
  node.backend_node_id = ax.backendDOMNodeId;
  if (ax.properties)
    for (const auto& property : *ax.properties) apply_property(node, property);
  return node;
}

// What the linking pass still reads of a record (its id and child ids) stays;
// the rest is freed before the next node grows.
void keep_links_only(cdp::AXNode& ax) {
  ax.role.reset();
  ax.name.reset();
  ax.value.reset();
  ax.description.reset();
  ax.properties.reset();
}

// Runs of adjacent text children merge into their first; a lone text child
// that repeats its parent's name goes.
void merge_text_runs(std::vector<TreeNode>& nodes) {
  for (auto& node : nodes) {
    if (node.role.empty() || node.children.empty()) continue;
    const auto& children = node.children;
    for (std::size_t i = 0; i < children.size();) {
      if (nodes[children[i]].role != "StaticText") {
        ++i;
        continue;
      }
      std::size_t first = children[i], j = i + 1;
      for (; j < children.size() && nodes[children[j]].role == "StaticText"; ++j) {
        if (children[j] == first) continue;  // a child listed twice in one run
        nodes[first].name += nodes[children[j]].name;
        nodes[children[j]].clear();
      }
      i = j;
    }
    if (children.size() == 1) {
      auto& only = nodes[children[0]];
      if (&only != &node && only.role == "StaticText" && only.name == node.name) only.clear();
    }
  }
}

void assign_roots_and_depths(SnapshotTree& tree) {
  auto& nodes = tree.nodes;
  std::vector<char> is_child(nodes.size(), 0);
  for (const auto& node : nodes)
    for (auto child : node.children) is_child[child] = 1;
  std::vector<char> visited(nodes.size(), 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // index, depth
  for (std::size_t root = 0; root < nodes.size(); ++root) {
    if (is_child[root]) continue;
    tree.roots.push_back(root);
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto [index, depth] = stack.back();
      stack.pop_back();
      if (visited[index]) continue;
      visited[index] = 1;
      nodes[index].depth = depth;
      const auto& children = nodes[index].children;
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (!visited[*it]) stack.emplace_back(*it, depth + 1);
    }
  }
}

}  // namespace

std::string extract_ax_string(const std::optional<cdp::AXValue>& value) {
  const Json* v = value_of(value);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return json::dump(*v);
  return {};
}

SnapshotTree build_tree(std::vector<cdp::AXNode> ax_nodes) {
  SnapshotTree tree;
  auto& nodes = tree.nodes;
  nodes.reserve(ax_nodes.size());
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(ax_nodes.size());
  for (std::size_t i = 0; i < ax_nodes.size(); ++i) {
    nodes.push_back(node_of(ax_nodes[i]));
    keep_links_only(ax_nodes[i]);
    index_of.insert_or_assign(ax_nodes[i].nodeId, i);
  }
  for (std::size_t i = 0; i < ax_nodes.size(); ++i) {
    if (!ax_nodes[i].childIds) continue;
    for (const auto& id : *ax_nodes[i].childIds) {
      auto found = index_of.find(id);
      if (found == index_of.end()) continue;
      nodes[i].children.push_back(found->second);
      nodes[found->second].parent = i;
    }
    ax_nodes[i].childIds.reset();
  }
  merge_text_runs(nodes);
  assign_roots_and_depths(tree);
  return tree;
}

void promote_hidden_inputs(std::vector<TreeNode>& nodes, const CursorElements& cursor) {
  if (nodes.empty() || cursor.empty()) return;
  for (auto& node : nodes) {
    if ((node.role != "generic" && node.role != "LabelText") || !node.backend_node_id) continue;
    auto found = cursor.find(*node.backend_node_id);
    if (found == cursor.end() || !found->second.hidden_input_type) continue;
    const auto& info = found->second;
    node.role = *info.hidden_input_type == HiddenInputType::radio ? "radio" : "checkbox";
    if (node.name.empty() && !info.text.empty()) node.name = info.text;
    if (info.hidden_input_checked) node.checked = *info.hidden_input_checked;
  }
}

void collect_backend_node_ids(const Json& dom_node, std::unordered_set<std::int64_t>& out) {
  std::vector<const Json*> stack{&dom_node};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    if (!node->is_object()) continue;
    if (auto id = int64_of(json::member(*node, "backendNodeId"))) out.insert(*id);
    if (const Json* document = json::member(*node, "contentDocument"); document && document->is_object())
      stack.push_back(document);
    for (auto key : {"shadowRoots", "children"}) {
      const Json* list = json::member(*node, key);
      if (!list || !list->is_array()) continue;
      for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(&*it);
    }
  }
}

std::optional<std::string_view> frame_loader(const Json& frame_tree, std::optional<std::string_view> frame_id) {
  std::vector<const Json*> stack{&frame_tree};
  while (!stack.empty()) {
    const Json* tree = stack.back();
    stack.pop_back();
    const Json* frame = json::member(*tree, "frame");
    const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
    if (!frame_id || (id && *id == *frame_id)) {
      const std::string* loader = frame ? json::text_member(*frame, "loaderId") : nullptr;
      if (loader && !loader->empty()) return std::string_view(*loader);
      if (!frame_id) return std::nullopt;
      continue;
    }
    const Json* children = json::member(*tree, "childFrames");
    if (!children || !children->is_array()) continue;
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
  }
  return std::nullopt;
}

std::size_t RoleNameTracker::track(std::string_view role, std::string_view name, std::size_t node_index) {
  std::string key;
  key.reserve(role.size() + 1 + name.size());
  key.append(role).append(1, ':').append(name);
  std::size_t before = counts_[key]++;
  entries_.emplace_back(node_index, std::move(key));
  return before;
}

std::unordered_map<std::string, std::size_t> RoleNameTracker::get_duplicates() const {
  std::unordered_map<std::string, std::size_t> duplicates;
  for (const auto& [key, count] : counts_)
    if (count > 1) duplicates.emplace(key, count);
  return duplicates;
}

}  // namespace corvane::snapshot

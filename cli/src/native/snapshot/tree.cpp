/*
 * Builds the node array of a snapshot from accessibility records and adds facts from other sources
 * to it. TreeBuilder packs records one by one into compact entries with their child keys in one
 * shared list; finish then turns keys into indexes, merges text and sets roots and depths. A node
 * keeps the index of its record throughout, so unwanted nodes are emptied in place and not erased.
 * The functions after the builder refine roles from cursor data, gather element ids, look up a
 * frame's loader and count repeated role and name pairs.
 */
#include "cli/src/native/snapshot/tree.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "cli/src/native/snapshot/tree_reading.hpp"

namespace corvane::snapshot {
namespace {

using json::Json;

const Json* value_of(const std::optional<cdp::AXValue>& v) {
  if (!v || !v->value || v->value->is_null()) return nullptr;
  return &*v->value;
}

std::optional<std::int64_t> int64_of(const Json* v) {
  if (!v) return std::nullopt;
  // Unsigned numbers must be tested first, because they also pass is_number_integer and a large
  // one would turn negative. A number such as 2.0 is no integer here and gives nothing.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Strings such as "mixed" pass through unchanged. Null and absent give nothing, but a value of
// another type counts as "false".
std::optional<std::string> checked_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
  if (v->is_string()) return v->get<std::string>();
  return std::string("false");
}

// extract_ax_string, moving a string value out of the record.
std::string take_ax_string(std::optional<cdp::AXValue>& value) {
  // The string in the record is moved from, so a caller can take it only once.
  if (value && value->value && value->value->is_string()) return std::move(value->value->get_ref<std::string&>());
  return extract_ax_string(value);
}

// Runs of adjacent text children merge into their first; a lone text child
// that repeats its parent's name goes.
void merge_text_runs(std::vector<TreeNode>& nodes) {
  for (auto& node : nodes) {
    if (node.role.empty() || node.children.empty()) continue;
    const auto& children = node.children;
    // Children "Hel" and "lo" leave "Hello" in the first node and an emptied second one. The child
    // list itself is not shortened, so the indexes in it stay valid.
    for (std::size_t i = 0; i < children.size();) {
      if (nodes[children[i]].role != "StaticText") {
        ++i;
        continue;
      }
      std::size_t first = children[i], j = i + 1;
      for (; j < children.size() && nodes[children[j]].role == "StaticText"; ++j) {
        // Without this the node would append its own name to itself and then be cleared, losing
        // the whole run.
        if (children[j] == first) continue;  // a child listed twice in one run
        nodes[first].name += nodes[children[j]].name;
        nodes[children[j]].clear();
      }
      i = j;
    }
    if (children.size() == 1) {
      auto& only = nodes[children[0]];
      // The address test keeps a node that lists itself as its child from being cleared as its own
      // repetition.
      if (&only != &node && only.role == "StaticText" && only.name == node.name) only.clear();
    }
  }
}

// A root is a node that no child list names, so a loop that nothing outside leads into gets no
// root and its depths are not set. The child indexes must already be resolved, as they are used
// here without a range check.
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
      // A node listed by two parents can be on the stack twice; the first one popped sets its
      // depth.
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

// Numbers are written as their JSON text, so 3 gives "3". Null, lists and objects give the empty
// string, just like an absent value.
std::string extract_ax_string(const std::optional<cdp::AXValue>& value) {
  const Json* v = value_of(value);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return json::dump(*v);
  return {};
}

SnapshotTree build_tree(std::vector<cdp::AXNode> ax_nodes) {
  TreeBuilder builder;
  builder.reserve(ax_nodes.size());
  for (auto& ax : ax_nodes) {
    builder.add(std::move(ax));
    // Drops what add left in the record, so that the full records do not pile up beside the
    // entries made from them.
    ax = cdp::AXNode{};
  }
  ax_nodes = {};
  return std::move(builder).finish();
}

// The members of a record that few nodes have.
struct TreeBuilder::Extra {
  std::optional<std::int64_t> level;
  std::optional<std::string> checked;
  std::optional<std::string> value;
};

// One record as the tree needs it; a state is 0 when absent, 1 false, 2 true.
struct TreeBuilder::Entry {
  std::string name;
  std::unique_ptr<Extra> extra;
  std::int64_t backend_node_id = 0;
  std::uint64_t key = 0;
  // The children are the `child_count` keys from this place on. They are contiguous because one
  // add call appends all keys of its record.
  std::uint32_t first_child = 0;  // in child_keys_
  std::uint32_t child_count = 0;
  std::uint32_t role = 0;  // in roles_
  std::uint8_t expanded = 0, selected = 0, disabled = 0, required = 0;
  bool has_backend_node_id = false;
  // Keeps the record's place and children but no role or name, so the text lifts the children into
  // its position.
  bool placeholder = false;
};

// These are defined here, after Extra and Entry, because destroying or moving the entries needs
// the complete types.
TreeBuilder::TreeBuilder() = default;
TreeBuilder::TreeBuilder(TreeBuilder&&) noexcept = default;
TreeBuilder& TreeBuilder::operator=(TreeBuilder&&) noexcept = default;
TreeBuilder::~TreeBuilder() = default;

void TreeBuilder::reserve(std::size_t records) {
  entries_.reserve(records);
  child_keys_.reserve(records);  // a tree lists every node but its root once
}

std::size_t TreeBuilder::size() const { return entries_.size(); }

// A plain decimal id below 2^63 is its own key; any other text is numbered
// from 2^63 up, so two ids share a key exactly when their texts are equal.
std::uint64_t TreeBuilder::key_of(std::string_view id) {
  constexpr std::uint64_t kOther = std::uint64_t{1} << 63;
  // Nineteen digits stay below 2^64, so the sum cannot overflow; those from 2^63 up are sent to
  // the table afterwards. "7" is its own key, while "07" goes to the table and so stays different
  // from it.
  if (!id.empty() && id.size() <= 19 && (id[0] != '0' || id.size() == 1)) {
    std::uint64_t number = 0;
    bool digits = true;
    for (char c : id) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && number < kOther) return number;
  }
  // The table size is read before the insertion: the first such text gets 2^63, the next 2^63 + 1.
  // A text already known keeps its key.
  auto [at, added] = other_keys_.try_emplace(std::string(id), kOther | other_keys_.size());
  return at->second;
}

// Children and element id are stored before the test for placeholders, since a placeholder still
// needs both: its children must stay reachable and its element can still be looked up.
void TreeBuilder::add(cdp::AXNode&& ax) {
  Entry& entry = entries_.emplace_back();
  entry.key = key_of(ax.nodeId);
  if (ax.childIds) {
    entry.first_child = static_cast<std::uint32_t>(child_keys_.size());
    entry.child_count = static_cast<std::uint32_t>(ax.childIds->size());
    for (const auto& id : *ax.childIds) child_keys_.push_back(key_of(id));
  }
  std::string role = take_ax_string(ax.role);
  const bool ignored = ax.ignored.value_or(false);
  // An ignored node keeps its element, which a selector's scope may hold.
  if (ax.backendDOMNodeId) {
    entry.has_backend_node_id = true;
    entry.backend_node_id = *ax.backendDOMNodeId;
  }
  // An ignored record becomes a placeholder unless it is the root web area; of the others only
  // inline text boxes do.
  if (ignored ? role != "RootWebArea" : role == "InlineTextBox") {
    entry.placeholder = true;
    return;
  }
  entry.role = role_of(std::move(role));
  entry.name = take_ax_string(ax.name);
  auto extra = [&]() -> Extra& {
    if (!entry.extra) entry.extra = std::make_unique<Extra>();
    return *entry.extra;
  };
  // Numbers become text and empty strings are skipped, as are booleans and other types, so no
  // Extra is made for them.
  if (const Json* v = value_of(ax.value)) {
    if (v->is_number()) extra().value = json::dump(*v);
    else if (v->is_string() && !v->get_ref<const std::string&>().empty())
      extra().value = std::move(ax.value->value->get_ref<std::string&>());
  }
  if (!ax.properties) return;
  auto state = [](const Json* v) -> std::uint8_t {
    if (v && v->is_boolean()) return v->get<bool>() ? 2 : 1;
    return 0;
  };
  // A later property of the same name overrides an earlier one, also with none.
  for (const auto& property : *ax.properties) {
    const Json* v = property.value.value && !property.value.value->is_null() ? &*property.value.value : nullptr;
    const std::string& name = property.name;
    if (name == "level") {
      auto level = int64_of(v);
      // An existing Extra is written even with nothing, so that level 2 followed by a null level
      // ends with none. Without an Extra there is nothing to clear, and none is allocated.
      if (level || entry.extra) extra().level = level;
    } else if (name == "checked") {
      auto checked = checked_of(v);
      if (checked || entry.extra) extra().checked = std::move(checked);
    } else if (name == "expanded") {
      entry.expanded = state(v);
    } else if (name == "selected") {
      entry.selected = state(v);
    } else if (name == "disabled") {
      entry.disabled = state(v);
    } else if (name == "required") {
      entry.required = state(v);
    }
  }
}

// Here ids are already numbers and serve as keys directly, without key_of. Unlike the other add, a
// placeholder returns before its element id is stored, so it has none.
void TreeBuilder::add(ComputedNode&& node) {
  Entry& entry = entries_.emplace_back();
  entry.key = node.id;
  entry.first_child = static_cast<std::uint32_t>(child_keys_.size());
  entry.child_count = static_cast<std::uint32_t>(node.children.size());
  child_keys_.insert(child_keys_.end(), node.children.begin(), node.children.end());
  if (node.role.empty() || node.role == "InlineTextBox") {
    entry.placeholder = true;
    return;
  }
  entry.role = role_of(std::string(node.role));
  entry.name = std::move(node.name);
  if (node.backend_node_id) {
    entry.has_backend_node_id = true;
    entry.backend_node_id = *node.backend_node_id;
  }
  if (node.level || !node.value.empty() || !node.checked.empty()) {
    entry.extra = std::make_unique<Extra>();
    if (node.level) entry.extra->level = node.level;
    if (!node.checked.empty()) entry.extra->checked = std::move(node.checked);
    if (!node.value.empty()) entry.extra->value = std::move(node.value);
  }
  // The states are copied as they are and must already use the entry's coding of 0, 1 and 2.
  entry.expanded = node.expanded;
  entry.selected = node.selected;
  entry.disabled = node.disabled;
  entry.required = node.required;
}

// Equal roles share one index into roles_, so an entry holds a number instead of a string. A
// placeholder's index stays 0 without meaning that role, which is why finish skips it.
std::uint32_t TreeBuilder::role_of(std::string role) {
  auto [at, added] = role_index_.try_emplace(std::move(role), static_cast<std::uint32_t>(roles_.size()));
  if (added) roles_.push_back(at->first);
  return at->second;
}

// Reads a JSON list straight into entries, with one full record in memory at a time. Whatever the
// builder held before is dropped once the text is seen to start a list.
bool TreeBuilder::read_text(json::TextReader& r) {
  using Records = std::vector<cdp::AXNode>;
  if (r.peek_ws() != '[') return r.invalid_type(json::detail::expected_text<Records>());
  *this = TreeBuilder{};
  const std::size_t start = r.position();
  return json::detail::read_bracketed(r, false, [&] {
    bool first = true;
    cdp::AXNode record;
    for (;;) {
      int next = r.next_element(first);
      // Zero is the end of the list and a success; a negative result is a reading error.
      if (next <= 0) return next == 0;
      // Sized as a list of records read from text is.
      json::detail::grow_for_text_left(r, start, entries_);
      if (child_keys_.capacity() < entries_.capacity()) child_keys_.reserve(entries_.capacity());
      // A fresh record each time, so that a member missing from this one is not left over from the
      // one before.
      record = cdp::AXNode{};
      if (!json::detail::read_text(r, record)) return false;
      add(std::move(record));
    }
  });
}

// Consumes the builder and leaves it empty.
SnapshotTree TreeBuilder::finish() && {
  SnapshotTree tree;
  auto& nodes = tree.nodes;
  const std::size_t count = entries_.size();
  // A key names the last record that has it; where each record's key is
  // its place (records computed in the page), a key is looked up as that.
  bool numbered = true;
  // When every key equals its position, lookup is a range check and the sorted index is not built.
  for (std::size_t i = 0; i < count && numbered; ++i) numbered = entries_[i].key == i;
  std::vector<std::pair<std::uint64_t, std::size_t>> index_of;
  if (!numbered) {
    index_of.reserve(count);
    for (std::size_t i = 0; i < count; ++i) index_of.emplace_back(entries_[i].key, i);
    // Stability keeps equal keys in record order, which lets find pick the last one. Keys 5, 3, 5
    // sort to (3,1), (5,0), (5,2); the upper bound for 5 is the end, and the item before it names
    // record 2.
    std::stable_sort(index_of.begin(), index_of.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  auto find = [&](std::uint64_t key) -> std::optional<std::size_t> {
    if (numbered) return key < count ? std::optional<std::size_t>(key) : std::nullopt;
    auto past = std::upper_bound(index_of.begin(), index_of.end(), key,
                                 [](std::uint64_t k, const auto& item) { return k < item.first; });
    if (past == index_of.begin() || std::prev(past)->first != key) return std::nullopt;
    return std::prev(past)->second;
  };
  auto state = [](std::uint8_t s) -> std::optional<bool> {
    if (s == 0) return std::nullopt;
    return s == 2;
  };
  nodes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries_[i];
    TreeNode& node = nodes[i];
    if (entry.has_backend_node_id) node.backend_node_id = entry.backend_node_id;
    // The node keeps its empty role; its children are still linked in the second pass.
    if (entry.placeholder) continue;
    node.role = roles_[entry.role];
    node.name = std::move(entry.name);
    if (entry.extra) {
      node.level = entry.extra->level;
      node.checked = std::move(entry.extra->checked);
      node.value = std::move(entry.extra->value);
      entry.extra.reset();
    }
    node.expanded = state(entry.expanded);
    node.selected = state(entry.selected);
    node.disabled = state(entry.disabled);
    node.required = state(entry.required);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = entries_[i];
    for (std::uint32_t k = 0; k < entry.child_count; ++k) {
      auto found = find(child_keys_[entry.first_child + k]);
      // A child id that no record has is left out, so every stored child index is within the
      // array.
      if (!found) continue;
      nodes[i].children.push_back(*found);
      // If several nodes list the same child, the last of them becomes its parent, though it stays
      // in each child list.
      nodes[*found].parent = i;
    }
  }
  *this = TreeBuilder{};
  merge_text_runs(nodes);
  assign_roots_and_depths(tree);
  return tree;
}

Result<TreeBuilder> AXTreeReply::nodes_from_json(const Json& value) {
  // All records are converted before the builder is filled, so an error returns without a partial
  // result.
  auto records = json::from_json<std::vector<cdp::AXNode>>(value);
  if (!records) return fail(std::move(records.error()));
  TreeBuilder builder;
  builder.reserve(records->size());
  for (auto& ax : *records) builder.add(std::move(ax));
  return builder;
}

// Gives a generic or label node the role of the radio button or checkbox that the cursor data
// reports as hidden behind it. The node's own name wins over the cursor text, while a reported
// checked state replaces the one it had.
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

// Walks with its own stack, so a deeply nested page cannot exhaust the call stack. Embedded
// documents, shadow roots and pseudo-elements count as part of the subtree; entries that are not
// objects are skipped.
void collect_backend_node_ids(const Json& dom_node, std::unordered_set<std::int64_t>& out) {
  std::vector<const Json*> stack{&dom_node};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    if (!node->is_object()) continue;
    if (auto id = int64_of(json::member(*node, "backendNodeId"))) out.insert(*id);
    if (const Json* document = json::member(*node, "contentDocument"); document && document->is_object())
      stack.push_back(document);
    for (auto key : {"shadowRoots", "pseudoElements", "children"}) {
      const Json* list = json::member(*node, key);
      if (!list || !list->is_array()) continue;
      for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(&*it);
    }
  }
}

// The view returned points into `frame_tree` and is valid only as long as that lives.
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
      // Without a frame id only the top frame counts, so its missing loader ends the search. A
      // matching frame without one is passed over with its children, and the remaining frames are
      // still searched.
      if (!frame_id) return std::nullopt;
      continue;
    }
    const Json* children = json::member(*tree, "childFrames");
    if (!children || !children->is_array()) continue;
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
  }
  return std::nullopt;
}

// Returns how many equal pairs came before: the first button "OK" gives 0, the second 1.
std::size_t RoleNameTracker::track(std::string_view role, std::string_view name, std::size_t node_index) {
  std::string key;
  key.reserve(role.size() + 1 + name.size());
  key.append(role).append(1, ':').append(name);
  // Counted before the key is moved into entries_ on the next step, which would leave it without
  // its text.
  std::size_t before = counts_[key]++;
  entries_.emplace_back(node_index, std::move(key));
  return before;
}

// The counts are totals so far, so a pair tracked once is absent now but appears after a second
// track call. With "button:OK" tracked twice and "heading:Intro" once, only the button is
// returned, with 2.
std::unordered_map<std::string, std::size_t> RoleNameTracker::get_duplicates() const {
  std::unordered_map<std::string, std::size_t> duplicates;
  for (const auto& [key, count] : counts_)
    if (count > 1) duplicates.emplace(key, count);
  return duplicates;
}

}  // namespace corvane::snapshot

/*
 * Reads the component tree from JSON and prints it as a flat listing in which a depth number
 * stands for indentation. The listing groups the nodes by parent id, then walks down from parent 0
 * with an explicit stack. Names and keys go through small helpers, and keys are escaped so that
 * each node stays on one line.
 */
#include "cli/src/native/react/tree.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane::react {

namespace {

// Decides by Unicode general category. The plain space is let through first because its category,
// U_SPACE_SEPARATOR, is refused below; a no-break space is therefore escaped. Combining marks are
// refused since they would merge with the character before them, even the opening quote.
bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// A name that is present wins even when empty. Without one, a type such as 5 that has no label
// here prints as "(5)".
std::string name_column(const TreeNode& node) {
  if (node.name) return *node.name;
  switch (node.type) {
    case kReactRootType: return "Root";
    case kReactSuspenseType: return "Suspense";
    case kReactSuspenseListType: return "SuspenseList";
    default: return fmt::format("({})", node.type);
  }
}

}  // namespace

Result<std::vector<TreeNode>> parse_tree_nodes(const Json& document) {
  auto nodes = json::from_json<std::vector<TreeNode>>(document);
  if (!nodes) return fail(fmt::format("Failed to parse tree nodes: {}", nodes.error()));
  return nodes;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past one whole character and sets c negative for an ill-formed sequence, so `start`
    // to i is the source text of c.
    U8_NEXT(bytes, i, length, c);
    // `continue` inside the switch goes on with the for loop, so an escaped character skips the
    // printable test below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c >= 0 && printable(c))
      out.append(text.substr(start, i - start));
    else
      out += fmt::format("\\u{{{:x}}}", c < 0 ? 0xFFFD : c);  // a byte that is not UTF-8: U+FFFD
  }
  out += '"';
  return out;
}

std::string format_tree(const std::vector<TreeNode>& nodes) {
  // Holds pointers into `nodes`, which stays unchanged throughout the walk.
  std::unordered_map<std::int64_t, std::vector<const TreeNode*>> children;
  children.reserve(nodes.size());
  for (const auto& node : nodes) children[node.parent].push_back(&node);

  std::string out =
      "# React component tree\n"
      "# Columns: depth id parent name [key=...]\n"
      "# Use `react inspect <id>` for props/hooks/state. IDs valid until next navigation.";
  // Depth first without recursion; an id already listed is not entered again,
  // so parent loops end.
  std::vector<std::pair<const TreeNode*, std::size_t>> pending;
  std::unordered_set<std::int64_t> listed;
  auto push_children = [&](std::int64_t parent, std::size_t depth) {
    auto found = children.find(parent);
    if (found == children.end()) return;
    // Pushed in reverse because the stack pops from the back: children 2, 3 go in as 3, 2 and are
    // listed as 2, 3.
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) pending.emplace_back(*it, depth);
  };
  push_children(0, 0);
  while (!pending.empty()) {
    // Copies the pair, since pop_back destroys the element it came from.
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!listed.insert(node->id).second) continue;
    out += fmt::format("\n{} {} {} {}{}", depth, node->id, node->parent == 0 ? "-" : std::to_string(node->parent),
                       name_column(*node), node->key && !node->key->empty() ? " key=" + quoted_literal(*node->key) : std::string());
    push_children(node->id, depth + 1);
  }
  return out;
}

}  // namespace corvane::react

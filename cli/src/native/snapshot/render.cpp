/*
 * Turns the flat node array of a snapshot into indented text and thins such text out afterwards.
 * The walk asks shape_of what becomes of each node it reaches, lets append_line write the printed
 * ones and passes the printed depth on to the children. A single subtree remembers visited nodes
 * in a hash set, a whole snapshot in one byte per node shared by its roots. compact_tree works on
 * finished text alone, so it depends on the two-space indent and on the "ref=" and ": " that
 * append_line writes.
 */
#include "cli/src/native/snapshot/render.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cli/src/util/text_escape.hpp"

namespace corvane::snapshot {
namespace {

using text::append_escaped;
using text::utf8_sequence;

// ---- Rendering -------------------------------------------------------------

bool is_blank(std::string_view text) {
  // After normalisation the only spaces left outside ASCII are those of the
  // Unicode White_Space property.
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    // Any other ASCII byte gets length 0, as does a sequence that does not decode; both count as
    // visible text and end the scan below, so the index never stands still.
    std::size_t length = c < 0x80 ? 0 : utf8_sequence(text, i, cp);
    bool space = length != 0 && (cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                                 cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000);
    if (!space) return false;
    i += length;
  }
  return true;
}

// A lifted node prints nothing and its children take its depth; a cut one ends its branch,
// children included; a line prints and puts its children one level deeper.
enum class Shape { lifted, cut, line };

// The order of the tests matters. Depth here is the printed depth, so wrappers lifted before the
// limit is tested do not use it up: with max_depth 1, depths 0 and 1 print and a printable node at
// 2 is cut.
Shape shape_of(const TreeNode& node, std::size_t depth, const SnapshotOptions& options) {
  if (node.role.empty()) return Shape::lifted;
  if (node.role == "generic" && !node.has_ref && node.children.size() < 2) return Shape::lifted;
  // A text of zero-width characters alone normalises to nothing, which is_blank accepts, so it
  // gets no line either.
  if (node.role == "StaticText" && is_blank(normalize_snapshot_name(node.name))) return Shape::lifted;
  if (options.max_depth && depth > *options.max_depth) return Shape::cut;
  if (node.role == "RootWebArea" || node.role == "WebArea") return Shape::lifted;
  // Children are still walked, so a referenced button inside an unreferenced list moves up to the
  // level the list would have had.
  if (options.interactive && !node.has_ref) return Shape::lifted;
  return Shape::line;
}

void append_line(const TreeNode& node, std::size_t depth, std::string& out, const SnapshotOptions& options) {
  out.append(depth * 2, ' ');
  out.append("- ");
  append_escaped(out, node.role, false);

  const std::string* name = &node.name;
  if (name->empty() && options.interactive && node.cursor_info) name = &node.cursor_info->text;
  if (!name->empty()) {
    out.append(" \"");
    append_escaped(out, normalize_snapshot_name(*name), true);
    out.push_back('"');
  }

  bool any = false;
  // The first call opens the bracket and later ones write a comma, so `any` also tells whether a
  // closing bracket is due: level 2 and reference e5 give " [level=2, ref=e5]". `head` goes out as
  // it is, so page text must come in through `text`, which is escaped.
  auto attribute = [&](std::string_view head, const std::string* text = nullptr) {
    out.append(any ? ", " : " [");
    any = true;
    out.append(head);
    if (text) append_escaped(out, *text, false);
  };
  if (node.level) attribute(fmt::format("level={}", *node.level));
  if (node.checked) attribute("checked=", &*node.checked);
  if (node.expanded) attribute(*node.expanded ? "expanded=true" : "expanded=false");
  // From here on a false state prints nothing, unlike expanded, where false tells a collapsed node
  // from one that cannot expand.
  if (node.selected.value_or(false)) attribute("selected");
  if (node.disabled.value_or(false)) attribute("disabled");
  if (node.required.value_or(false)) attribute("required");
  if (node.ref_id) attribute("ref=", &*node.ref_id);
  if (node.url) attribute("url=", &*node.url);
  if (any) out.push_back(']');

  if (node.cursor_info) {
    out.push_back(' ');
    out.append(node.cursor_info->kind);
    out.append(" [");
    for (std::size_t i = 0; i < node.cursor_info->hints.size(); ++i) {
      if (i) out.append(", ");
      out.append(node.cursor_info->hints[i]);
    }
    out.push_back(']');
  }

  if (node.value && !node.value->empty() && *node.value != node.name) {
    out.append(": ");
    append_escaped(out, *node.value, false);
  }
  out.push_back('\n');
}

// Depth-first from `index`; `visited` is marked as nodes are reached, so a
// node in two child lists (or in a loop) prints once.
template <class Visited>
void render_from(const std::vector<TreeNode>& nodes, std::size_t index, std::size_t depth, std::string& out,
                 const SnapshotOptions& options, Visited& visited, std::vector<FrameLine>* frame_lines = nullptr) {
  std::vector<std::pair<std::size_t, std::size_t>> stack{{index, depth}};
  while (!stack.empty()) {
    auto [at, d] = stack.back();
    stack.pop_back();
    // The range test must come first, since DenseVisited indexes its bytes without a check.
    if (at >= nodes.size() || !visited.mark(at)) continue;
    const TreeNode& node = nodes[at];
    Shape shape = shape_of(node, d, options);
    if (shape == Shape::cut) continue;
    if (shape == Shape::line) {
      append_line(node, d, out, options);
      // Must stay between writing the line and raising `d`: the offset is then just past this line
      // and the depth is the line's own.
      if (frame_lines && node.has_ref && node.role == "Iframe") frame_lines->push_back({at, out.size(), d});
      ++d;
    }
    // Pushed in reverse so that the first child is popped first and the text follows the order of
    // the child list.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.emplace_back(*it, d);
  }
}

struct SparseVisited {
  std::unordered_set<std::size_t> seen;
  bool mark(std::size_t i) { return seen.insert(i).second; }
};

struct DenseVisited {
  std::vector<char> seen;
  // exchange returns the old byte, so the first call for an index gives true and later ones false.
  // The index must be below the size of `seen`.
  bool mark(std::size_t i) { return !std::exchange(seen[i], 1); }
};

// Counts leading white space in bytes and halves it, rounding down: four spaces give level 2, five
// also give 2.
std::size_t level_of(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && (line[spaces] == ' ' || (line[spaces] >= '\t' && line[spaces] <= '\r'))) ++spaces;
  return spaces / 2;
}

}  // namespace

void render_tree(const std::vector<TreeNode>& nodes, std::size_t index, std::size_t depth, std::string& out,
                 const SnapshotOptions& options) {
  // Starts empty on every call, so separate calls can print the same node again; its size follows
  // the nodes reached, not the whole array.
  SparseVisited visited;
  render_from(nodes, index, depth, out, options, visited);
}

std::string render_snapshot(const SnapshotTree& tree, const SnapshotOptions& options) {
  return render_snapshot(tree.nodes, tree.roots, options);
}

std::string render_snapshot(const std::vector<TreeNode>& nodes, const std::vector<std::size_t>& roots,
                            const SnapshotOptions& options, std::vector<FrameLine>* frame_lines) {
  std::string out;
  DenseVisited visited{std::vector<char>(nodes.size(), 0)};
  for (auto root : roots) render_from(nodes, root, 0, out, options, visited, frame_lines);
  return out;
}

std::string compact_tree(std::string_view text, bool interactive) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return directly before a line feed goes; one at the end of an unterminated
    // last line stays.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return {};

  // From the bottom up: a line is kept when a kept line below it, with no
  // line at the left margin in between, is deeper. `deepest` is the deepest
  // such line since the last margin line.
  std::vector<char> keep(lines.size(), 0);
  std::size_t deepest = 0;
  // Take levels 0 list, 1 listitem, 2 button with "ref=", 1 paragraph. The paragraph comes first
  // and is dropped, the button is marked and sets `deepest` to 2, and the listitem (1 < 2) and the
  // list (0 < 2) are then kept.
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::size_t level = level_of(lines[i]);
    bool marked = lines[i].find("ref=") != std::string_view::npos || lines[i].find(": ") != std::string_view::npos;
    if (marked || level < deepest) keep[i] = 1;
    if (marked && level > deepest) deepest = level;
    // The reset follows the keep decision, so a margin line is kept for what lies below it but
    // does not hold on to the lines above it.
    if (level == 0) deepest = 0;
  }

  std::string out;
  // An empty line can be kept as the first one, so an empty `out` would not tell whether a
  // separator is needed.
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!keep[i]) continue;
    if (!first) out.push_back('\n');
    first = false;
    out.append(lines[i]);
  }
  if (interactive && is_blank(out)) return "(no interactive elements)";
  return out;
}

std::string normalize_snapshot_name(std::string_view name) {
  static constexpr std::string_view kDropped[] = {"\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"};
  static constexpr std::string_view kNoBreak = "\u00A0";
  // Each of them starts with one of these bytes: the runs between are
  // copied whole.
  auto leads = [](char c) { return c == '\xC2' || c == '\xE2' || c == '\xEF'; };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t lead = i;
    while (lead < name.size() && !leads(name[lead])) ++lead;
    out.append(name.substr(i, lead - i));
    if (lead == name.size()) break;
    const std::string_view rest = name.substr(lead);
    if (auto dropped = std::ranges::find_if(kDropped, [&](std::string_view d) { return rest.starts_with(d); });
        dropped != std::end(kDropped)) {
      i = lead + dropped->size();
    } else if (rest.starts_with(kNoBreak)) {
      out.push_back(' ');
      i = lead + kNoBreak.size();
    } else {
      // Another character with the same lead byte, such as a dash: only this byte is copied here.
      // Its continuation bytes are not among the lead bytes, so they go out with the next run.
      out.push_back(name[lead]);
      i = lead + 1;
    }
  }
  return out;
}

}  // namespace corvane::snapshot

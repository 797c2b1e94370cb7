#pragma once
// The snapshot text: one line per printed node, two spaces of indent per
// level, "- role "name" [attributes]: value", every line ending in a line
// feed. Page text never breaks a line: names are JSON string literals, and
// values, roles and addresses carry line breaks and control characters
// escaped ("\n", "\u0085", "\u2028" ...), so a page cannot forge a line or a
// reference.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/snapshot/options.hpp"
#include "cli/src/native/snapshot/tree.hpp"

namespace corvane::snapshot {

// Where the line of an embedded frame ("Iframe" with a reference) ended up:
// the offset just after its line feed and its depth.
struct FrameLine {
  std::size_t node = 0;
  std::size_t end = 0;
  std::size_t depth = 0;

  bool operator==(const FrameLine&) const = default;
};

// Appends the lines of node `index` and its subtree at `depth`. Each node is
// printed at most once per call.
void render_tree(const std::vector<TreeNode>& nodes, std::size_t index, std::size_t depth, std::string& out,
                 const SnapshotOptions& options);

// The text of every root in order, each node printed at most once overall;
// the printed frame lines, in text order, go to `frame_lines` when given.
std::string render_snapshot(const SnapshotTree& tree, const SnapshotOptions& options);
std::string render_snapshot(const std::vector<TreeNode>& nodes, const std::vector<std::size_t>& roots,
                            const SnapshotOptions& options, std::vector<FrameLine>* frame_lines = nullptr);

// Keeps the lines with a reference or a value and, above each, every
// shallower line up to the nearest line at the left margin; joined without a
// final line feed. "(no interactive elements)" when interactive and nothing
// is left.
std::string compact_tree(std::string_view text, bool interactive);

// Drops zero-width characters and turns no-break spaces into spaces.
std::string normalize_snapshot_name(std::string_view name);

}  // namespace corvane::snapshot

#pragma once
// What one snapshot capture is asked for.

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::snapshot {

struct SnapshotOptions {
  // Lines deeper than this are left out (a line at exactly this depth prints).
  std::optional<std::size_t> max_depth;
  // CSS selector whose first match scopes the text to its subtree.
  std::optional<std::string> selector;
  // Only nodes with a reference print.
  bool interactive = false;
  // Keep only the lines with a reference or a value and the lines above them.
  bool compact = false;
  // Read the target address of every referenced link.
  bool urls = false;
};

}  // namespace corvane::snapshot

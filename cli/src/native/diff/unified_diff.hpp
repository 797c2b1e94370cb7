#pragma once
// The unified diff of two line lists from their edit script.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/diff/line_diff.hpp"

namespace corvane::diff {

struct UnifiedDiffOptions {
  std::string_view before_label = "before";
  std::string_view after_label = "after";
  std::size_t context = 3;
};

// "--- {before}\n+++ {after}\n" and the hunks ("@@ -s,c +s,c @@", a count
// of 1 written as the start alone, a start of the preceding line when the
// count is 0; lines prefixed " ", "-" or "+"). Changes at most 2 × context
// kept lines apart share a hunk. A line without an ending is followed by
// "\n\\ No newline at end of file\n". Empty when the script changes nothing.
std::string unified_diff(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                         const std::vector<LineEdit>& script, const UnifiedDiffOptions& options = {});

}  // namespace corvane::diff

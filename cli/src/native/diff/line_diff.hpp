#pragma once
// Line-by-line comparison of two texts: the lines (each with its own ending)
// and the shortest edit script between two line lists.

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvane::diff {

// The lines of `text`, each keeping its ending ("\n", "\r\n" or a lone "\r");
// the last may have none. An empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

enum class LineOp { keep, remove, insert };

// One step of an edit script: a line kept (index on both sides), removed
// from the first list or inserted from the second. Indices are 0-based; the
// one a step does not use is 0.
struct LineEdit {
  LineOp op;
  std::size_t before = 0;
  std::size_t after = 0;

  bool operator==(const LineEdit&) const = default;
};

// The shortest edit script from `before` to `after` (O(NP) Myers-family
// algorithm, no time limit), in order; within a run of changes the removals
// come before the insertions.
std::vector<LineEdit> edit_script(const std::vector<std::string_view>& before,
                                  const std::vector<std::string_view>& after);

}  // namespace corvane::diff

#include "cli/src/native/diff/unified_diff.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::diff {
namespace {

// A hunk: the steps [first, last) of the script.
struct Hunk {
  std::size_t first;
  std::size_t last;
};

std::vector<Hunk> group_hunks(const std::vector<LineEdit>& script, std::size_t context) {
  std::vector<Hunk> hunks;
  std::size_t i = 0;
  while (i < script.size()) {
    if (script[i].op == LineOp::keep) {
      ++i;
      continue;
    }
    const std::size_t first = i >= context ? i - context : 0;
    std::size_t last_change = i;
    for (std::size_t j = i + 1; j < script.size(); ++j) {
      if (script[j].op == LineOp::keep) {
        if (j - last_change > 2 * context) break;
        continue;
      }
      last_change = j;
    }
    const std::size_t last = std::min(script.size(), last_change + context + 1);
    hunks.push_back({first, last});
    i = last;
  }
  return hunks;
}

// "s,c"; "s" for one line; the preceding line's number when empty.
std::string range(std::size_t lines_before, std::size_t count) {
  if (count == 1) return fmt::format("{}", lines_before + 1);
  if (count == 0) return fmt::format("{},0", lines_before);
  return fmt::format("{},{}", lines_before + 1, count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || (line.back() != '\n' && line.back() != '\r')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                         const std::vector<LineEdit>& script, const UnifiedDiffOptions& options) {
  const auto hunks = group_hunks(script, options.context);
  if (hunks.empty()) return {};
  std::string out = fmt::format("--- {}\n+++ {}\n", options.before_label, options.after_label);
  // Lines of each side that come before the step being looked at.
  std::size_t step = 0, before_seen = 0, after_seen = 0;
  auto advance = [&](std::size_t to) {
    for (; step < to; ++step) {
      if (script[step].op != LineOp::insert) ++before_seen;
      if (script[step].op != LineOp::remove) ++after_seen;
    }
  };
  for (const Hunk& hunk : hunks) {
    advance(hunk.first);
    std::size_t before_count = 0, after_count = 0;
    for (std::size_t i = hunk.first; i < hunk.last; ++i) {
      if (script[i].op != LineOp::insert) ++before_count;
      if (script[i].op != LineOp::remove) ++after_count;
    }
    out += fmt::format("@@ -{} +{} @@\n", range(before_seen, before_count), range(after_seen, after_count));
    for (std::size_t i = hunk.first; i < hunk.last; ++i) {
      const LineEdit& edit = script[i];
      switch (edit.op) {
        case LineOp::keep: append_line(out, ' ', before[edit.before]); break;
        case LineOp::remove: append_line(out, '-', before[edit.before]); break;
        case LineOp::insert: append_line(out, '+', after[edit.after]); break;
      }
    }
  }
  return out;
}

}  // namespace corvane::diff

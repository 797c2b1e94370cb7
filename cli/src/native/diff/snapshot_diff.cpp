#include "cli/src/native/diff/snapshot_diff.hpp"

#include <algorithm>
#include <vector>

#include "cli/src/native/diff/line_diff.hpp"
#include "cli/src/native/diff/unified_diff.hpp"

namespace corvane::diff {
namespace {

bool is_reference_item(std::string_view item) {
  constexpr std::string_view prefix = "ref=e";
  if (item.size() <= prefix.size() || !item.starts_with(prefix)) return false;
  return std::all_of(item.begin() + prefix.size(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_items(std::string_view list) {
  std::vector<std::string_view> items;
  for (;;) {
    auto comma = list.find(", ");
    items.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 2);
  }
}

// Lines of a text that is not diffed: line feeds, plus a last unterminated line.
std::uint64_t count_lines(std::string_view text) {
  auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::string snapshot_comparison_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quoted) {
      out += c;
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < text.size()) out += text[++i];
      ++i;
      continue;
    }
    if (c == '"') quoted = true;
    if (c != '[' || out.empty() || out.back() != ' ') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t close = text.find_first_of("]\n", i + 1);
    if (close == std::string_view::npos || text[close] == '\n') {
      out += c;
      ++i;
      continue;
    }
    auto items = split_items(text.substr(i + 1, close - i - 1));
    const auto kept_end = std::remove_if(items.begin(), items.end(), is_reference_item);
    if (kept_end == items.end()) {
      out += c;
      ++i;
      continue;
    }
    if (kept_end == items.begin()) {
      out.pop_back();
    } else {
      out += '[';
      for (auto it = items.begin(); it != kept_end; ++it) {
        if (it != items.begin()) out += ", ";
        out += *it;
      }
      out += ']';
    }
    i = close + 1;
  }
  return out;
}

SnapshotDiffResult diff_snapshots(std::string_view before, std::string_view after) {
  SnapshotDiffResult result;
  if (before == after) {
    result.unchanged = count_lines(before);
    return result;
  }
  const auto before_lines = split_lines(before);
  const auto after_lines = split_lines(after);
  const auto script = edit_script(before_lines, after_lines);
  for (const LineEdit& edit : script) {
    switch (edit.op) {
      case LineOp::keep: ++result.unchanged; break;
      case LineOp::remove: ++result.removals; break;
      case LineOp::insert: ++result.additions; break;
    }
  }
  result.changed = result.additions != 0 || result.removals != 0;
  result.diff = unified_diff(before_lines, after_lines, script);
  return result;
}

json::Json diff_text(std::string_view before, std::string_view after) {
  const SnapshotDiffResult result = diff_snapshots(before, after);
  return json::Json{{"identical", !result.changed},  {"additions", result.additions},
                    {"removals", result.removals},    {"deletions", result.removals},
                    {"unchanged", result.unchanged}, {"changed", result.changed}};
}

}  // namespace corvane::diff

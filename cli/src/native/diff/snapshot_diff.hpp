#pragma once
// Comparing two accessibility snapshot texts line by line, with element
// references left out so that renumbered references are no change.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/src/util/json.hpp"

namespace corvane::diff {

struct SnapshotDiffResult {
  std::string diff;  // unified diff "before" -> "after"; empty without changes
  std::uint64_t additions = 0;
  std::uint64_t removals = 0;
  std::uint64_t unchanged = 0;
  bool changed = false;
};

// The text with every "ref=e<digits>" item taken out of the bracketed
// attribute lists that follow a space outside quoted names; a list left
// empty goes with the space before it.
std::string snapshot_comparison_text(std::string_view text);

// `before` against `after`; identical texts are counted without diffing.
SnapshotDiffResult diff_snapshots(std::string_view before, std::string_view after);

// The counts of diff_snapshots: {identical, additions, removals, deletions
// (= removals), unchanged, changed}.
json::Json diff_text(std::string_view before, std::string_view after);

}  // namespace corvane::diff

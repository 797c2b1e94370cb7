/*
 * Declares the value types and free functions that turn a list of Boundary objects into a ranked
 * report, stage by stage. One blocker is built from one suspender and one insight from one
 * boundary; the root causes are then built from the insights, and the file list from both.
 * AnalysisReport holds the results of a whole run, while format_suspense_report starts again from
 * the boundaries themselves.
 */
#pragma once
// The analysis behind the `react_suspense` text report: every suspender of a
// dynamic boundary classified with a score and a next step, boundaries ranked,
// shared causes grouped, the source files to read first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/native/react/suspense.hpp"

namespace corvane::react {

// The zero value is client_hook, not unknown, so the structs below name unknown as their default
// explicitly.
enum class BlockerCategory : std::uint8_t { client_hook, request_api, server_fetch, stream, cache, framework, unknown };
enum class BoundaryKind : std::uint8_t { route_segment, explicit_suspense, component };

std::string_view category_label(BlockerCategory category);
std::string_view kind_label(BoundaryKind kind);

struct ActionableBlocker {
  std::string key;
  std::string name;
  std::string next_step;
  std::optional<StackFrame> preferred_frame;
  std::int32_t score = 0;  // 0 to 100
  BlockerCategory category = BlockerCategory::unknown;
};

struct BoundaryInsight {
  std::int64_t id = 0;
  std::optional<std::string> name;
  BoundaryKind kind = BoundaryKind::component;
  std::vector<ActionableBlocker> blockers;
  // A copy of a blocker, not an index or pointer into `blockers`: a later change to one does not
  // reach the other. Empty when no blocker was chosen.
  std::optional<ActionableBlocker> primary;
  std::int32_t score = 0;
  std::string next_step;
  std::optional<SourceLocation> jsx_source;
  std::vector<Owner> owners;
};

struct StaticBoundarySummary {
  std::optional<std::string> name;
  std::optional<SourceLocation> jsx_source;
};

struct RootCauseGroup {
  std::string name;
  BlockerCategory category = BlockerCategory::unknown;
  std::optional<StackFrame> preferred_frame;
  std::string next_step;
  std::vector<std::string> labels;
  std::uint64_t count = 0;
  std::int32_t score = 0;
};

struct AnalysisReport {
  std::vector<BoundaryInsight> insights;
  std::vector<StaticBoundarySummary> statics;
  std::vector<RootCauseGroup> root_causes;
  std::vector<std::string> files_to_read;  // at most 12
  std::size_t dynamic_count = 0;
  std::size_t static_count = 0;
  std::size_t total_count = 0;
};

// The first frame outside "/node_modules/", else the first frame.
std::optional<StackFrame> pick_preferred_frame(const std::optional<std::vector<StackFrame>>& stack);
ActionableBlocker build_actionable_blocker(const Suspender& suspender);
BoundaryInsight build_insight(const Boundary& boundary);
std::vector<RootCauseGroup> build_root_causes(const std::vector<BoundaryInsight>& insights);
// Needs the groups as well as the insights, so build_root_causes has to run first.
std::vector<std::string> collect_files_to_read(const std::vector<BoundaryInsight>& insights,
                                               const std::vector<RootCauseGroup>& groups);
AnalysisReport analyze_boundaries(const std::vector<Boundary>& boundaries);

// Every "|" as "\|".
std::string escape_cell(std::string_view text);

// Takes boundaries, not an AnalysisReport, so the caller needs no earlier analyze_boundaries call.
std::string format_suspense_report(const std::vector<Boundary>& boundaries, bool only_dynamic);

}  // namespace corvane::react

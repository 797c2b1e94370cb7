#include "cli/src/native/react/suspense_report.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::react {

namespace {

constexpr std::string_view kNodeModules = "/node_modules/";
constexpr std::size_t kFilesToRead = 12;

struct CategoryInfo {
  std::string_view label;
  std::int32_t priority;
  std::int32_t base_score;
  std::string_view next_step;
};

constexpr std::array<CategoryInfo, 7> kCategories{{
    {"client-hook", 7, 90,
     "Move route hooks behind a smaller client Suspense or provide a real non-null loading fallback for this "
     "segment."},
    {"request-api", 6, 88,
     "Push request-bound reads to a smaller server leaf, or cache around them so the parent shell can stay static."},
    {"server-fetch", 5, 82,
     "Split static shell content from data widgets, then push the fetch into smaller Suspense leaves or cache it."},
    {"stream", 3, 60,
     "A stream is still pending here; extract static siblings outside the boundary and push the stream consumer "
     "deeper."},
    {"cache", 4, 74,
     "This looks cache-related; check whether \"keep warm\" or runtime prefetch can eliminate the suspension."},
    {"framework", 1, 18,
     "This currently looks framework-driven; find the nearest user-owned caller above it before changing code."},
    {"unknown", 2, 35,
     "Inspect the nearest user-owned owner/awaiter frame and verify whether this suspender really belongs at this "
     "boundary."},
}};

constexpr std::array<std::int32_t, 3> kKindScores{55, 0, 0};

const CategoryInfo& info(BlockerCategory category) { return kCategories[static_cast<std::size_t>(category)]; }

bool in_node_modules(const StackFrame& frame) { return frame.file.find(kNodeModules) != std::string::npos; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

BlockerCategory classify(const Suspender& suspender, const std::optional<StackFrame>& frame) {
  const std::string name = lower(suspender.name);
  auto one_of = [&name](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (one_of({"usequerybag", "usetrail", "useslotargs", "usenavigator", "useactiveshelf", "useactiveshelves"}))
    return BlockerCategory::client_hook;
  if (one_of({"slotargs", "querybag", "pantry", "letterhead", "previewgate", "wireinfo"}))
    return BlockerCategory::request_api;
  if (name == "rsc stream") return BlockerCategory::stream;
  if (contains(name, "fetch")) return BlockerCategory::server_fetch;
  if (contains(name, "cache") || contains(lower(suspender.description), "cache")) return BlockerCategory::cache;
  if (name.starts_with("use")) return BlockerCategory::client_hook;
  if (frame && in_node_modules(*frame)) return BlockerCategory::framework;
  return BlockerCategory::unknown;
}

bool blocker_before(const ActionableBlocker& a, const ActionableBlocker& b) {
  if (a.score != b.score) return a.score > b.score;
  if (info(a.category).priority != info(b.category).priority)
    return info(a.category).priority > info(b.category).priority;
  return a.name < b.name;
}

BoundaryKind kind_of(const Boundary& boundary) {
  const auto& owners = boundary.owners;
  if ((boundary.name && boundary.name->ends_with("/")) ||
      std::any_of(owners.begin(), owners.end(),
                  [](const Owner& o) { return o.name == "StandbyFrame" || o.name == "ShellSwitchboard"; }))
    return BoundaryKind::route_segment;
  if ((boundary.name && contains(*boundary.name, "Suspense")) ||
      std::any_of(owners.begin(), owners.end(), [](const Owner& o) { return contains(o.name, "Suspense"); }))
    return BoundaryKind::explicit_suspense;
  return BoundaryKind::component;
}

std::string insight_next_step(const Boundary& boundary, BoundaryKind kind, const ActionableBlocker* primary) {
  switch (primary ? primary->category : BlockerCategory::unknown) {
    case BlockerCategory::client_hook:
      if (kind == BoundaryKind::route_segment)
        return "This route segment is suspending on client hooks. Check standby.tsx first; if it is null or "
               "visually empty, fix the fallback before chasing deeper push-down work.";
      return "Push the hook-using client UI behind a smaller local Suspense boundary so the parent shell can "
             "prerender.";
    case BlockerCategory::request_api:
    case BlockerCategory::server_fetch:
      return "Push the request-bound async work into a smaller leaf or split static siblings out of this boundary.";
    case BlockerCategory::stream:
      return "Keep the stream behind Suspense, but extract any static shell content outside the boundary.";
    case BlockerCategory::cache:
      return "Check whether caching or runtime prefetch can move this personalized content into the shell.";
    case BlockerCategory::framework:
      return "The top blocker still looks framework-heavy. Find the nearest user-owned caller before changing "
             "boundary placement.";
    case BlockerCategory::unknown:
      break;
  }
  if (boundary.unknownSuspenders)
    return fmt::format(
        "React could not identify the suspender ({}). Investigate the nearest user-owned owner or awaiter frame.",
        *boundary.unknownSuspenders);
  return "No primary blocker was identified. Inspect the boundary source and owner chain directly.";
}

bool insight_before(const BoundaryInsight& a, const BoundaryInsight& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.blockers.size() != b.blockers.size()) return a.blockers.size() > b.blockers.size();
  return a.name.value_or("") < b.name.value_or("");
}

std::string boundaries_word(std::uint64_t count) { return count == 1 ? "boundary" : "boundaries"; }

std::string frame_place(const std::optional<StackFrame>& frame) {
  return frame ? fmt::format("{}:{}", frame->file, frame->line) : "unknown";
}

}  // namespace

std::string_view category_label(BlockerCategory category) { return info(category).label; }

std::string_view kind_label(BoundaryKind kind) {
  switch (kind) {
    case BoundaryKind::route_segment: return "route-segment";
    case BoundaryKind::explicit_suspense: return "explicit-suspense";
    case BoundaryKind::component: break;
  }
  return "component";
}

std::optional<StackFrame> pick_preferred_frame(const std::optional<std::vector<StackFrame>>& stack) {
  if (!stack || stack->empty()) return std::nullopt;
  auto own = std::find_if(stack->begin(), stack->end(), [](const StackFrame& f) { return !in_node_modules(f); });
  return own != stack->end() ? *own : stack->front();
}

ActionableBlocker build_actionable_blocker(const Suspender& suspender) {
  auto frame = pick_preferred_frame(suspender.ownerStack);
  if (!frame) frame = pick_preferred_frame(suspender.awaiterStack);
  ActionableBlocker blocker;
  blocker.category = classify(suspender, frame);
  const auto& category = info(blocker.category);
  blocker.next_step = std::string(category.next_step);
  blocker.score = category.base_score;
  if (frame && !in_node_modules(*frame)) blocker.score += 8;
  if (suspender.ownerName || suspender.awaiterName) blocker.score += 4;
  blocker.score = std::min(blocker.score, 100);
  blocker.key = frame ? fmt::format("{}:{}:{}:{}", category.label, suspender.name, frame->file, frame->line)
                      : fmt::format("{}:{}:unknown", category.label, suspender.name);
  blocker.name = suspender.name;
  blocker.preferred_frame = std::move(frame);
  return blocker;
}

BoundaryInsight build_insight(const Boundary& boundary) {
  BoundaryInsight insight;
  insight.id = boundary.id;
  insight.name = boundary.name;
  insight.kind = kind_of(boundary);
  for (const auto& suspender : boundary.suspendedBy) insight.blockers.push_back(build_actionable_blocker(suspender));
  std::stable_sort(insight.blockers.begin(), insight.blockers.end(), blocker_before);
  if (!insight.blockers.empty()) insight.primary = insight.blockers.front();
  const std::int32_t kind_score = kKindScores[static_cast<std::size_t>(insight.kind)];
  insight.score = insight.primary ? std::max(kind_score, insight.primary->score) : kind_score;
  insight.next_step = insight_next_step(boundary, insight.kind, insight.primary ? &*insight.primary : nullptr);
  insight.jsx_source = boundary.jsxSource;
  insight.owners = boundary.owners;
  return insight;
}

std::vector<RootCauseGroup> build_root_causes(const std::vector<BoundaryInsight>& insights) {
  std::vector<RootCauseGroup> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  for (const auto& insight : insights) {
    if (!insight.primary) continue;
    const auto& blocker = *insight.primary;
    std::string label = insight.name ? *insight.name : fmt::format("boundary-{}", insight.id);
    auto [at, fresh] = by_key.try_emplace(blocker.key, groups.size());
    if (fresh) {
      groups.push_back(RootCauseGroup{blocker.name, blocker.category, blocker.preferred_frame, blocker.next_step,
                                      {std::move(label)}, 1, blocker.score});
      continue;
    }
    auto& group = groups[at->second];
    group.labels.push_back(std::move(label));
    group.count += 1;
    group.score = std::max(group.score, blocker.score);
  }
  // Equal products and names keep first-seen order.
  std::stable_sort(groups.begin(), groups.end(), [](const RootCauseGroup& a, const RootCauseGroup& b) {
    const auto pa = static_cast<std::int64_t>(a.count) * a.score, pb = static_cast<std::int64_t>(b.count) * b.score;
    if (pa != pb) return pa > pb;
    return a.name < b.name;
  });
  return groups;
}

std::vector<std::string> collect_files_to_read(const std::vector<BoundaryInsight>& insights,
                                               const std::vector<RootCauseGroup>& groups) {
  std::unordered_map<std::string, std::int32_t> counts;
  auto count = [&counts](const std::string& file) {
    if (!file.empty()) ++counts[file];
  };
  for (const auto& insight : insights) {
    if (insight.jsx_source) count(insight.jsx_source->file);
    if (insight.primary && insight.primary->preferred_frame) count(insight.primary->preferred_frame->file);
    for (const auto& owner : insight.owners)
      if (owner.source) count(owner.source->file);
  }
  for (const auto& group : groups)
    if (group.preferred_frame) count(group.preferred_frame->file);
  std::vector<std::pair<std::string, std::int32_t>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  std::vector<std::string> files;
  for (std::size_t i = 0; i < ranked.size() && i < kFilesToRead; ++i) files.push_back(std::move(ranked[i].first));
  return files;
}

AnalysisReport analyze_boundaries(const std::vector<Boundary>& boundaries) {
  AnalysisReport report;
  for (const auto& boundary : boundaries) {
    if (is_dynamic(boundary))
      report.insights.push_back(build_insight(boundary));
    else if (is_static(boundary))
      report.statics.push_back(StaticBoundarySummary{boundary.name, boundary.jsxSource});
  }
  std::stable_sort(report.insights.begin(), report.insights.end(), insight_before);
  report.root_causes = build_root_causes(report.insights);
  report.files_to_read = collect_files_to_read(report.insights, report.root_causes);
  report.dynamic_count = report.insights.size();
  report.static_count = report.statics.size();
  report.total_count = report.dynamic_count + report.static_count;
  return report;
}

std::string escape_cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string format_suspense_report(const std::vector<Boundary>& boundaries, bool only_dynamic) {
  const AnalysisReport report = analyze_boundaries(boundaries);
  std::vector<std::string> lines{"# Suspense Boundary Analysis"};
  if (only_dynamic)
    lines.push_back(fmt::format(
        "# {} dynamic holes (static boundaries hidden; pass without --only-dynamic to see them)", report.dynamic_count));
  else
    lines.push_back(fmt::format("# {} boundaries: {} dynamic holes, {} static", report.total_count,
                                report.dynamic_count, report.static_count));
  lines.emplace_back();
  auto unnamed = [](const std::optional<std::string>& name) { return name ? *name : std::string("(unnamed)"); };
  if (!report.insights.empty()) {
    lines.emplace_back("## Summary");
    const auto& top = report.insights.front();
    if (top.primary) {
      lines.push_back(fmt::format("- Top actionable hole: {} - {} ({})", unnamed(top.name), top.primary->name,
                                  category_label(top.primary->category)));
      lines.push_back(fmt::format("- Suggested next step: {}", top.next_step));
    }
    if (!report.root_causes.empty()) {
      const auto& group = report.root_causes.front();
      lines.push_back(fmt::format("- Most common root cause: {} ({}) affecting {} {}", group.name,
                                  category_label(group.category), group.count, boundaries_word(group.count)));
    }
    lines.emplace_back();
    lines.emplace_back("## Quick Reference");
    lines.emplace_back("| Boundary | Type | Primary blocker | Source | Suggested next step |");
    lines.emplace_back("| --- | --- | --- | --- | --- |");
    for (const auto& insight : report.insights) {
      const std::string blocker = insight.primary ? fmt::format("{} ({})", insight.primary->name,
                                                                category_label(insight.primary->category))
                                                  : "unknown";
      std::string source = "unknown";
      if (insight.primary && insight.primary->preferred_frame)
        source = frame_place(insight.primary->preferred_frame);
      else if (insight.jsx_source)
        source = fmt::format("{}:{}", insight.jsx_source->file, insight.jsx_source->line);
      lines.push_back(fmt::format("| {} | {} | {} | {} | {} |", escape_cell(unnamed(insight.name)),
                                  kind_label(insight.kind), escape_cell(blocker), escape_cell(source),
                                  escape_cell(insight.next_step)));
    }
    lines.emplace_back();
    if (!report.files_to_read.empty()) {
      lines.emplace_back("## Files to Read");
      for (const auto& file : report.files_to_read) lines.push_back("- " + file);
      lines.emplace_back();
    }
    if (!report.root_causes.empty()) {
      lines.emplace_back("## Root Causes");
      for (const auto& group : report.root_causes) {
        lines.push_back(fmt::format("- {} ({}) at {} - affects {} {}", group.name, category_label(group.category),
                                    frame_place(group.preferred_frame), group.count, boundaries_word(group.count)));
        lines.push_back("  next step: " + group.next_step);
        lines.push_back(fmt::format("  boundaries: {}", fmt::join(group.labels, ", ")));
      }
      lines.emplace_back();
    }
  }
  if (!only_dynamic && !report.statics.empty()) {
    lines.emplace_back("## Static (not suspended)");
    for (const auto& summary : report.statics)
      lines.push_back(fmt::format("  {}{}", unnamed(summary.name),
                                  summary.jsx_source ? fmt::format(" at {}:{}:{}", summary.jsx_source->file,
                                                                   summary.jsx_source->line,
                                                                   summary.jsx_source->column)
                                                     : std::string()));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace corvane::react

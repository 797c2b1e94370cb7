#pragma once
// The render profile a recording in the page reports: its records, and the
// text report made of them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::react {

using Json = json::Json;

struct FpsStats {
  std::int64_t avg = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t drops = 0;  // samples under 30 frames per second
  static constexpr auto json_record() {
    return json::record("FpsStats", json::field("avg", &FpsStats::avg), json::field("min", &FpsStats::min),
                        json::field("max", &FpsStats::max), json::field("drops", &FpsStats::drops));
  }
};

// Why one render happened: "mount", "props", "state", "context", "parent".
struct Change {
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> prev;
  std::optional<std::string> next;
  static constexpr auto json_record() {
    return json::record("Change", json::field("type", &Change::type), json::field("name", &Change::name),
                        json::field("prev", &Change::prev), json::field("next", &Change::next));
  }
};

using ChangeCounts = std::vector<std::pair<std::string, std::int64_t>>;  // by reason key, in key order

Result<ChangeCounts> read_change_counts(const Json& value);

struct RenderedComponent {
  std::string name;
  std::int64_t count = 0;
  std::int64_t mounts = 0;
  std::int64_t reRenders = 0;
  std::int64_t instanceCount = 0;
  double totalTime = 0;  // milliseconds
  double selfTime = 0;
  std::int64_t domMutations = 0;
  std::vector<Change> changes;
  ChangeCounts changeSummary;
  static constexpr auto json_record() {
    using C = RenderedComponent;
    return json::record("Component", json::field("name", &C::name), json::field("count", &C::count),
                        json::field("mounts", &C::mounts), json::field("reRenders", &C::reRenders),
                        json::field("instanceCount", &C::instanceCount), json::field("totalTime", &C::totalTime),
                        json::field("selfTime", &C::selfTime), json::field("domMutations", &C::domMutations),
                        json::field("changes", &C::changes),
                        json::field("changeSummary", &C::changeSummary, json::read_with<&read_change_counts>));
  }
};

struct RendersData {
  double elapsed = 0;  // seconds
  FpsStats fps;
  std::int64_t totalRenders = 0;
  std::int64_t totalMounts = 0;
  std::int64_t totalReRenders = 0;
  std::int64_t totalComponents = 0;
  std::vector<RenderedComponent> components;  // by total time, then count, descending
  static constexpr auto json_record() {
    using R = RendersData;
    return json::record("RendersData", json::field("elapsed", &R::elapsed), json::field("fps", &R::fps),
                        json::field("totalRenders", &R::totalRenders), json::field("totalMounts", &R::totalMounts),
                        json::field("totalReRenders", &R::totalReRenders),
                        json::field("totalComponents", &R::totalComponents),
                        json::field("components", &R::components));
  }
};

// The stop script's document; fails with "Failed to parse renders data: {}".
Result<RendersData> parse_renders_data(const Json& document);

// The text report: summary lines, a table of the first 50 components, the
// change details of the first 15 components with own changes.
std::string format_renders_report(const RendersData& data);

}  // namespace corvane::react

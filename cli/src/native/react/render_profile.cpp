#include "cli/src/native/react/render_profile.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace corvane::react {

namespace {

constexpr std::size_t kReportRows = 50;
constexpr std::size_t kDetailComponents = 15;

// Shortest decimal form that reads back the same, never with an exponent.
std::string plain_float(double value) {
  char buffer[400];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = characters(text); n < width; ++n) out += ' ';
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t n = characters(text);
  return std::string(n < width ? width - n : 0, ' ') + std::string(text);
}

std::string time_cell(double ms) { return ms > 0 ? plain_float(ms) + "ms" : "-"; }

// The reason with the highest count; the first in key order among equals.
std::string top_reason(const ChangeCounts& counts) {
  const std::pair<std::string, std::int64_t>* top = nullptr;
  for (const auto& entry : counts)
    if (!top || entry.second > top->second) top = &entry;
  return top ? top->first : "-";
}

bool own_change(const Change& change) { return change.type != "mount" && change.type != "parent"; }

std::string change_label(const Change& change) {
  const std::string name = change.name.value_or("");
  if (change.type == "props") return "props." + name;
  if (change.type == "state") return "state (" + name + ")";
  return "context (" + name + ")";
}

}  // namespace

Result<ChangeCounts> read_change_counts(const Json& value) {
  if (!value.is_object()) return fail(json::invalid_type(json::describe(value), "a map"));
  ChangeCounts counts;
  for (const auto& [key, count] : value.items()) {
    auto n = json::from_json<std::int64_t>(count);
    if (!n) return fail(std::move(n.error()));
    counts.emplace_back(key, *n);
  }
  return counts;
}

Result<RendersData> parse_renders_data(const Json& document) {
  auto data = json::from_json<RendersData>(document);
  if (!data) return fail(fmt::format("Failed to parse renders data: {}", data.error()));
  return data;
}

std::string format_renders_report(const RendersData& data) {
  if (data.components.empty()) return "(no renders captured)";
  std::vector<std::string> lines{
      fmt::format("# Render Profile - {}s recording", plain_float(data.elapsed)),
      fmt::format("# {} renders ({} mounts + {} re-renders) across {} components", data.totalRenders,
                  data.totalMounts, data.totalReRenders, data.totalComponents),
      fmt::format("# FPS: avg {}, min {}, max {}, drops (<30fps): {}", data.fps.avg, data.fps.min, data.fps.max,
                  data.fps.drops),
      "",
      "## Components by total render time"};
  const std::size_t rows = std::min(data.components.size(), kReportRows);
  std::size_t width = 9;
  for (std::size_t i = 0; i < rows; ++i) width = std::max(width, data.components[i].name.size());
  lines.push_back("| " + pad_right("Component", width) +
                  " | Insts | Mounts | Re-renders | Total    | Self     | DOM   | Top change reason          |");
  lines.push_back("| " + std::string(width, '-') +
                  " | ----- | ------ | ---------- | -------- | -------- | ----- | -------------------------- |");
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& c = data.components[i];
    lines.push_back(fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} |", pad_right(c.name, width),
                                pad_left(std::to_string(c.instanceCount), 5), pad_left(std::to_string(c.mounts), 6),
                                pad_left(std::to_string(c.reRenders), 10), pad_left(time_cell(c.totalTime), 8),
                                pad_left(time_cell(c.selfTime), 8),
                                pad_left(fmt::format("{}/{}", c.domMutations, c.count), 5),
                                pad_right(top_reason(c.changeSummary), 26)));
  }
  if (data.components.size() > kReportRows)
    lines.push_back(fmt::format("... and {} more", data.components.size() - kReportRows));

  std::vector<const RenderedComponent*> detailed;
  for (const auto& c : data.components) {
    if (detailed.size() == kDetailComponents) break;
    if (std::any_of(c.changes.begin(), c.changes.end(), own_change)) detailed.push_back(&c);
  }
  if (!detailed.empty()) {
    lines.push_back("");
    lines.push_back("## Change details (prev -> next)");
    for (const auto* c : detailed) {
      lines.push_back("  " + c->name);
      std::vector<std::string> seen;
      for (const auto& change : c->changes) {
        if (!own_change(change)) continue;
        std::string id = fmt::format("{}:{}", change.type, change.name.value_or(""));
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(std::move(id));
        lines.push_back(fmt::format("    {}: {} -> {}", change_label(change), change.prev.value_or("?"),
                                    change.next.value_or("?")));
      }
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace corvane::react

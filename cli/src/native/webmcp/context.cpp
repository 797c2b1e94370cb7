/*
 * Builds the tool summary for a page and decides when one is due. `context_from_tools` sorts the
 * tools and packs what fits into the byte budget. `context_update` compares the scope and tools
 * with `last_context` and yields a summary only when they differ, while `context_unavailable`
 * withdraws an earlier report once.
 */
#include "cli/src/native/webmcp/context.hpp"

#include <algorithm>
#include <tuple>

#include "cli/src/native/webmcp/tool_values.hpp"

namespace corvane::webmcp {

Json context_from_tools(std::vector<ToolRecord> tools) {
  std::ranges::stable_sort(tools, [](const ToolRecord& a, const ToolRecord& b) {
    return std::tie(a.name, a.frameId) < std::tie(b.name, b.frameId);
  });
  Json entries = Json::array();
  std::size_t used = kContextReservedBytes;
  bool cut = false;
  for (const auto& tool : tools) {
    if (entries.size() == kMaxContextEntries) break;
    Json entry{{"name", tool.name},
               {"description", bounded_string(tool.description, kContextDescriptionBytes)},
               {"origin", tool.origin},
               {"frameId", tool.frameId}};
    // An entry that cannot be serialized is charged the whole budget, and so is skipped.
    const std::size_t length = serialized_size(entry).value_or(kContextBudgetBytes);
    // The extra 1 is the separating comma: after the 256 reserved bytes, the first entry may take
    // at most 3839. Skipping instead of stopping lets a shorter tool further on still fit.
    if (used + 1 + length > kContextBudgetBytes) {
      cut = true;
      continue;
    }
    used += 1 + length;
    cut = cut || tool.description.size() > kContextDescriptionBytes;
    entries.push_back(std::move(entry));
  }
  const bool truncated = cut || entries.size() < tools.size();
  return Json{{"available", !tools.empty()}, {"experimental", true},    {"status", "ready"},
              {"toolCount", tools.size()},   {"tools", std::move(entries)}, {"truncated", truncated},
              {"untrusted", true}};
}

Json unavailable_context() { return Json{{"experimental", true}, {"status", "unavailable"}, {"untrusted", true}}; }

std::optional<Json> RuntimeState::context_update(const std::string& scope, const std::vector<ToolRecord>& tools) {
  // An emptied page is reported once, with `available` false; further calls find `last_context`
  // unset and return nothing.
  if (tools.empty()) {
    if (!last_context) return std::nullopt;
    changed();
    last_context.reset();
    return context_from_tools({});
  }
  if (last_context && last_context->first == scope && last_context->second == tools) return std::nullopt;
  changed();
  last_context.emplace(scope, tools);
  return context_from_tools(tools);
}

std::optional<Json> RuntimeState::context_unavailable() {
  if (!last_context) return std::nullopt;
  changed();
  last_context.reset();
  return unavailable_context();
}

}  // namespace corvane::webmcp

#pragma once
// The WebMCP context of a command response: a compact, bounded summary of a
// page's tools (names, shortened descriptions, origins, frame ids).

#include <vector>

#include "cli/src/native/webmcp/runtime_state.hpp"

namespace corvane::webmcp {

// Bounds of the summary.
inline constexpr std::size_t kMaxContextEntries = 16;
inline constexpr std::size_t kContextBudgetBytes = 4096;
inline constexpr std::size_t kContextReservedBytes = 256;
inline constexpr std::size_t kContextDescriptionBytes = 160;

// {available, experimental, status "ready", toolCount, tools, truncated, untrusted}.
Json context_from_tools(std::vector<ToolRecord> tools);
// {experimental, status "unavailable", untrusted}.
Json unavailable_context();

}  // namespace corvane::webmcp

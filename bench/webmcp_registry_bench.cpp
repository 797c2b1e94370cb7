// Keeping a page's WebMCP tools within their bounds: 512 tools near the
// 2 MiB page bound added one event at a time, against serializing those
// tools once (the floor of any size check). The first should stay within
// twice the second.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/src/native/webmcp/runtime_state.hpp"
#include "cli/src/util/json.hpp"

namespace {

using corvane::json::Json;

// 512 tools whose records sum to just under the page bound.
std::vector<Json> tool_events() {
  std::vector<Json> events;
  for (int i = 0; i < 512; ++i) {
    Json tool{{"name", "tool" + std::to_string(i)},
              {"frameId", "F1"},
              {"description", std::string(3900, 'd')},
              {"inputSchema", {{"type", "object"}, {"properties", {{"a", {{"type", "number"}}}}}}}};
    events.push_back(Json{{"tools", Json::array({std::move(tool)})}});
  }
  return events;
}

void BM_AddToolsOneEventAtATime(benchmark::State& state) {
  const auto events = tool_events();
  for (auto _ : state) {
    corvane::webmcp::RuntimeState registry;
    for (const auto& event : events) registry.apply_tools_added("S", event, "http://127.0.0.1:1");
    benchmark::DoNotOptimize(registry.has_tool_error("S"));
  }
}
BENCHMARK(BM_AddToolsOneEventAtATime)->Unit(benchmark::kMillisecond);

void BM_SerializeToolsOnce(benchmark::State& state) {
  const auto events = tool_events();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& event : events) total += corvane::json::dump(event["tools"][0]).size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SerializeToolsOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Launch-to-DevTools-address time of a headless Chromium: from launch_chrome's
// start until it returns the WebSocket URL (the browser is killed after each
// run, outside the timing).

#include <benchmark/benchmark.h>

#include "cli/src/native/cdp/chrome.hpp"

namespace {

void BM_LaunchChromeToDevToolsAddress(benchmark::State& state) {
  corvane::cdp::LaunchOptions options;
  options.args = {"--disable-gpu", "--disable-quic"};
  for (auto _ : state) {
    auto launched = corvane::cdp::launch_chrome(options);
    state.PauseTiming();
    if (!launched) {
      state.SkipWithError(launched.error().c_str());
      break;
    }
    launched = corvane::fail("dropped");  // kill and clean up untimed
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LaunchChromeToDevToolsAddress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

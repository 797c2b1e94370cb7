// Navigation to a small local page (the launch is in launch_bench).

#include <benchmark/benchmark.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/chromium_args.hpp"

namespace {

using corvane::browser::BrowserManager;
using corvane::browser::WaitUntil;

corvane::cdp::LaunchOptions bench_options() {
  corvane::cdp::LaunchOptions options;
  options.executable_path = "/usr/bin/chromium";
  options.args = corvane::testing::kChromiumTestArgs;
  return options;
}

void BM_NavigateLocalPage(benchmark::State& state) {
  corvane::testing::FixtureServer server;
  server.route("/small", [](const auto&) {
    auto response = corvane::testing::FixtureResponse::text("<html><title>small</title><p>hi</p></html>");
    response.headers.emplace_back("Content-Type", "text/html");
    return response;
  });
  corvane::runtime::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  auto manager = corvane::runtime::block_on(rt, BrowserManager::launch(rt, bench_options(), std::nullopt));
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  const std::string url = server.url("/small");
  for (auto _ : state) {
    auto navigated = corvane::runtime::block_on(rt, manager->navigate(url, WaitUntil::Load));
    if (!navigated) {
      state.SkipWithError(navigated.error().c_str());
      break;
    }
  }
  corvane::runtime::block_on(rt, manager->close_with_timeout(std::nullopt));
}
BENCHMARK(BM_NavigateLocalPage)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();

// Where a launch to a ready page spends its time, beside Chromium's own start
// to its DevTools address with the same command line. Each round runs the bare
// start and then the engine's steps, so both sides see the same load; the
// counters are the medians of the rounds in milliseconds:
//   bare      spawn of Chromium until its DevToolsActivePort file reads (polled every 1 ms)
//   start     launch_chrome: the engine's spawn to the DevTools address
//   connect   the WebSocket connection
//   targets   target discovery, attachment, the page probe and domain preparation
//   launch    start + connect + targets (what BrowserManager::launch costs before its settings)
//   ratio     launch / bare
//   close     close_with_timeout without a limit: Browser.close, the client, the process wait

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/chromium_args.hpp"

namespace {

namespace cdp = corvane::cdp;
using corvane::browser::BrowserManager;
using Clock = std::chrono::steady_clock;

cdp::LaunchOptions bench_options() {
  cdp::LaunchOptions options;
  options.executable_path = "/usr/bin/chromium";
  options.args = {"--no-sandbox"};
  options.args.insert(options.args.end(), corvane::testing::kChromiumTestArgs.begin(),
                      corvane::testing::kChromiumTestArgs.end());
  return options;
}

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Chromium started with the engine's command line, without the engine: the
// time until its DevToolsActivePort file reads.
corvane::Result<double> bare_start_ms(const cdp::LaunchOptions& options) {
  auto built = cdp::build_chrome_args(options);
  if (!built) return corvane::fail(built.error());
  corvane::util::SpawnOptions spawn;
  spawn.argv.push_back(*options.executable_path);
  spawn.argv.insert(spawn.argv.end(), built->args.begin(), built->args.end());
  spawn.stdin_mode = spawn.stdout_mode = spawn.stderr_mode = corvane::util::Stdio::null;
  const auto began = Clock::now();
  auto child = corvane::util::spawn(spawn);
  if (!child) return corvane::fail(child.error().reason());
  std::optional<double> elapsed;
  while (!elapsed && Clock::now() - began < std::chrono::seconds(30)) {
    if (cdp::read_devtools_active_port(built->user_data_dir)) elapsed = ms_since(began);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child->kill_group(SIGKILL);
  (void)child->wait();
  std::error_code ec;
  std::filesystem::remove_all(built->user_data_dir, ec);
  if (!elapsed) return corvane::fail("no DevToolsActivePort within 30 s");
  return *elapsed;
}

void BM_LaunchSplit(benchmark::State& state) {
  corvane::runtime::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  const auto options = bench_options();
  std::map<std::string, std::vector<double>> rounds;
  for (auto _ : state) {
    auto bare = bare_start_ms(options);
    if (!bare) {
      state.SkipWithError(bare.error().c_str());
      return;
    }
    rounds["bare"].push_back(*bare);

    const auto began = Clock::now();
    auto chrome = cdp::launch_chrome(options);
    if (!chrome) {
      state.SkipWithError(chrome.error().c_str());
      return;
    }
    rounds["start"].push_back(ms_since(began));
    auto step = Clock::now();
    auto client = corvane::runtime::block_on(rt, cdp::CdpClient::connect_with_headers(rt.executor(), chrome->ws_url()));
    if (!client) {
      state.SkipWithError(client.error().c_str());
      return;
    }
    rounds["connect"].push_back(ms_since(step));
    step = Clock::now();
    BrowserManager manager(rt, chrome->ws_url(), std::move(*client));
    manager.process.emplace(std::move(*chrome));
    auto attached = corvane::runtime::block_on(rt, manager.discover_and_attach_targets());
    if (!attached) {
      state.SkipWithError(attached.error().c_str());
      return;
    }
    rounds["targets"].push_back(ms_since(step));
    rounds["launch"].push_back(ms_since(began));
    rounds["ratio"].push_back(rounds["launch"].back() / *bare);

    step = Clock::now();
    corvane::runtime::block_on(rt, manager.close_with_timeout(std::nullopt));
    rounds["close"].push_back(ms_since(step));
  }
  for (const auto& [name, values] : rounds) state.counters[name] = median(values);
}
BENCHMARK(BM_LaunchSplit)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The whole launch as the engine runs it, settings included.
void BM_LaunchToReadyPage(benchmark::State& state) {
  corvane::runtime::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  for (auto _ : state) {
    auto manager = corvane::runtime::block_on(rt, BrowserManager::launch(rt, bench_options(), std::nullopt));
    if (!manager) {
      state.SkipWithError(manager.error().c_str());
      break;
    }
    state.PauseTiming();
    corvane::runtime::block_on(rt, manager->close_with_timeout(std::nullopt));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LaunchToReadyPage)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The dispatcher's own cost per command: a command that needs no browser, and
// "session_info" with a browser open, each with and without a policy file.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/chromium_args.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// Commands run in one benchmark iteration. run_batch loops this many times and measure divides by
// the same constant, so the reported time stays per command if the value changes.
constexpr int kBatch = 200;

// The function-local static is built on first use and then shared, so each state made here and
// each block_on call works on the same single worker thread.
runtime::Runtime& bench_runtime() {
  static runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 2}};
  return rt;
}

// The lambda runs once, on the first call: it makes the directories, writes the policy file and
// sets CORVANE_SOCKET_DIR for the whole process. Later calls only return the path.
fs::path bench_dir() {
  static fs::path dir = [] {
    // The process id keeps two runs at the same time out of each other's directory.
    fs::path d = fs::temp_directory_path() / ("corvane-dispatcher-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "sockets");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before make_state can load it.
    std::ofstream(d / "policy.json") << R"({"default": "allow", "deny": ["eval_everything"], "confirm": ["upload"]})";
    ::setenv("CORVANE_SOCKET_DIR", (d / "sockets").c_str(), 1);
    return d;
  }();
  return dir;
}

std::unique_ptr<actions::DaemonState> make_state(bool with_policy) {
  // Called for its side effect: the socket directory variable has to be set before the state is
  // created, also when no policy is wanted.
  bench_dir();
  auto state = actions::DaemonState::create();
  state->runtime = &bench_runtime();
  if (with_policy) {
    auto policy = policy::ActionPolicy::load(bench_dir() / "policy.json");
    if (!policy) throw std::runtime_error(policy.error());
    state->action_policy = std::move(*policy);
  }
  return state;
}

void open_browser(actions::DaemonState& state) {
  cdp::LaunchOptions options;
  options.executable_path = "/usr/bin/chromium";
  options.args = corvane::testing::kChromiumTestArgs;
  auto manager = runtime::block_on(bench_runtime(), browser::BrowserManager::launch(bench_runtime(), options, std::nullopt));
  if (!manager) throw std::runtime_error(manager.error());
  // The manager moves into the state first, so the subscription on the next line finds a browser
  // there.
  state.browser.emplace(std::move(*manager));
  state.subscribe_to_browser_events();
}

// Runs the batch inside one coroutine, so the hand-over to the runtime is
// not counted.
boost::asio::awaitable<double> run_batch(actions::DaemonState& state, const actions::Json& command) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(co_await actions::execute_command(state, command));
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void measure(benchmark::State& bench, actions::DaemonState& state, const actions::Json& command) {
  // run_batch returns seconds for the whole batch, and SetIterationTime expects seconds. A batch
  // of 0.004 s gives 0.004 / 200 = 0.00002 s, shown as 20 microseconds.
  for (auto _ : bench) bench.SetIterationTime(runtime::block_on(bench_runtime(), run_batch(state, command)) / kBatch);
}

// Sends the same command as the benchmark below but leaves the state's browser unset, so the gap
// between the two results comes from the open browser.
void BM_NoBrowserCommand(benchmark::State& bench) {
  auto state = make_state(bench.range(0) != 0);
  measure(bench, *state, {{"id", "b"}, {"action", "session_info"}});
}

void BM_SessionInfoWithBrowser(benchmark::State& bench) {
  auto state = make_state(bench.range(0) != 0);
  open_browser(*state);
  measure(bench, *state, {{"id", "b"}, {"action", "session_info"}});
  runtime::block_on(bench_runtime(), actions::run_internal_shutdown(*state, "bench"));
}

// The argument is the policy switch: 0 runs without the file, 1 with it. UseManualTime makes the
// library report the values given to SetIterationTime instead of its own clock around the loop.
BENCHMARK(BM_NoBrowserCommand)->ArgName("policy")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionInfoWithBrowser)->ArgName("policy")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The engine with a dashboard stream, for bench/stream_bench.py: it attaches
// the browser named by CORVANE_CDP, opens the page given as its argument,
// serves dashboard clients on a loopback port it prints ("PORT n"), and
// answers lines on standard input:
//   stats        -> {"cpu_ms":..., "frames":..., "peak_kb":...}
//   wait MS      -> runs the engine's `wait` command for MS milliseconds, then "done"
//   quit
// cpu_ms is the process's user and system time, frames the frames taken
// from the browser so far, peak_kb the peak resident size (VmHWM).

#include <fstream>
#include <iostream>
#include <string>

#include "process_usage.hpp"
#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/stream/cdp_loop.hpp"
#include "cli/src/native/stream/stream_server.hpp"
#include "tests/cpp/stream/stream_fixture.hpp"

namespace {

using corvane::json::Json;

long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc < 2) {
    std::cerr << "usage: stream_host_bench PAGE_URL (with CORVANE_CDP set)\n";
    return 2;
  }
  runtime::Runtime rt;
  auto state = actions::DaemonState::create();
  state->runtime = &rt;
  auto server = std::make_shared<stream::StreamServer>("bench", state->idle_activity, stream::ScreencastConfig{});
  server->start_event_loop(rt.executor());
  state->stream_server = server;
  state->stream_client = server->parts().client;
  auto listener = std::make_unique<testing::TestListener>(rt, server->parts());
  auto run = [&](Json command) { return runtime::block_on(rt, actions::execute_command(*state, std::move(command))); };
  Json opened = run({{"action", "navigate"}, {"url", argv[1]}});
  if (opened["success"] != true) {
    std::cerr << opened.dump() << "\n";
    return 1;
  }
  std::cout << "PORT " << listener->port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stats") {
      std::cout << Json{{"cpu_ms", corvane::bench::cpu_ms()}, {"frames", stream::FRAME_SEQ.load()}, {"peak_kb", peak_kb()}}.dump()
                << std::endl;
    } else if (line.starts_with("wait ")) {
      run({{"action", "wait"}, {"timeout", std::stoll(line.substr(5))}});
      std::cout << "done" << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  listener.reset();
  runtime::block_on(rt, server->shutdown());
  runtime::block_on(rt, actions::run_internal_shutdown(*state, "bench-shutdown"));
  state.reset();
  return 0;
}

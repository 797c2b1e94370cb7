// Cost of one event drain: an empty queue, and 1,000 buffered events (console
// messages and request-log traffic of the active page, plus events of a
// background tab that are only looked at).

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/src/native/actions/events/event_drain.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace corvane;
using actions::Json;

// Member order matters, because members are built from top to bottom: env reads the path of dir,
// and the variable must be in place before state is created. Destruction runs in reverse, so state
// goes first and the directory last.
struct Session {
  corvane::testing::ScratchDir dir;
  corvane::testing::ScopedEnv env{"CORVANE_SOCKET_DIR", dir.path().string()};
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  runtime::Broadcast<cdp::CdpEvent> events{cdp::kBroadcastCapacity};
  std::unique_ptr<actions::DaemonState> state = actions::DaemonState::create();

  Session() {
    state->browser.emplace(rt, "ws://127.0.0.1:1/devtools/browser/bench", nullptr);
    state->browser->add_page({"A", "SA", "https://a.test/", "", "page", std::nullopt, 1});
    // Added without activation, so page A stays the active one and events of session SB belong to
    // a background tab.
    state->browser->add_page_with_activation({"B", "SB", "https://b.test/", "", "page", std::nullopt, 2}, false);
    state->request_tracking = true;
    // The state listens to the local channel rather than to a real browser, so a benchmark fills
    // the queue by sending to events.
    state->browser_events = events.subscribe();
  }
};

// Parsed once, shared by every send.
std::vector<std::shared_ptr<const cdp::CdpEvent>> thousand_events() {
  std::vector<std::shared_ptr<const cdp::CdpEvent>> out;
  for (int i = 0; i < 1000; ++i) {
    // Integer division gives each group of four events one id, which pairs a request with its
    // response: i = 5 and i = 6 both yield "r1".
    const std::string id = "r" + std::to_string(i / 4);
    // The four cases take turns, so 1,000 events hold 250 of each kind: 750 for session SA and 250
    // for SB.
    switch (i % 4) {
      case 0:
        out.push_back(std::make_shared<const cdp::CdpEvent>(cdp::CdpEvent{
            "Runtime.consoleAPICalled",
            Json{{"type", "log"}, {"args", Json::array({{{"type", "string"}, {"value", "line " + std::to_string(i)}},
                                                        {{"type", "number"}, {"value", i}}})}},
            "SA"}));
        break;
      case 1:
        out.push_back(std::make_shared<const cdp::CdpEvent>(cdp::CdpEvent{
            "Network.requestWillBeSent",
            Json{{"requestId", id}, {"type", "XHR"},
                 {"request", {{"url", "https://a.test/api/" + id}, {"method", "GET"}, {"headers", {{"Accept", "*/*"}}}}}},
            "SA"}));
        break;
      case 2:
        out.push_back(std::make_shared<const cdp::CdpEvent>(cdp::CdpEvent{
            "Network.responseReceived",
            Json{{"requestId", id},
                 {"response", {{"status", 200}, {"mimeType", "application/json"}, {"headers", {{"X", "1"}}}}}},
            "SA"}));
        break;
      // Carries the same method name as case 0, but for session SB and with no arguments.
      default:
        out.push_back(std::make_shared<const cdp::CdpEvent>(
            cdp::CdpEvent{"Runtime.consoleAPICalled", Json{{"args", Json::array()}}, "SB"}));
    }
  }
  return out;
}

void BM_DrainEmpty(benchmark::State& bench) {
  // Built before the loop, so setting up the state and its pages is not part of the measured time.
  Session session;
  for (auto _ : bench) {
    auto batch = session.state->drain_cdp_events();
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_DrainEmpty);

void BM_Drain1000(benchmark::State& bench) {
  Session session;
  const auto events = thousand_events();
  for (auto _ : bench) {
    // The previous drain emptied the queue, so each iteration has to fill it again. The clock is
    // paused meanwhile, which leaves only the drain in the result; sending copies shared pointers,
    // not the JSON.
    bench.PauseTiming();
    for (const auto& event : events) session.events.send(event);
    bench.ResumeTiming();
    auto batch = session.state->drain_cdp_events();
    benchmark::DoNotOptimize(batch);
  }
  // Adds an items-per-second figure, counted in events: 50 iterations give 50 x 1,000 = 50,000
  // items.
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_Drain1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Protocol client figures against a real headless Chromium (round trips,
// pipelined sends) and the fake peer (event fan-out to four subscribers).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::cdp::test {
namespace {

struct Browser {
  runtime::Runtime rt;
  std::unique_ptr<corvane::testing::TestChromium> chromium;
  std::shared_ptr<CdpClient> client;
  std::string session;

  Browser() {
    chromium = std::move(corvane::testing::TestChromium::start().value());
    client = connect(rt, chromium->ws_url());
    auto created = run(rt, client->send_command("Target.createTarget", Json{{"url", "about:blank"}})).value();
    auto attached = run(rt, client->send_command("Target.attachToTarget",
                                                 Json{{"targetId", created["targetId"]}, {"flatten", true}}))
                        .value();
    session = attached["sessionId"].get<std::string>();
  }
  ~Browser() { run(rt, done(client->close())); }
};

Json one() { return Json{{"expression", "1"}, {"returnByValue", true}}; }

void BM_EvaluateRoundTrip(benchmark::State& state) {
  Browser browser;
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < 1000; ++i) {
      auto started = std::chrono::steady_clock::now();
      auto reply = run(browser.rt, browser.client->send_command("Runtime.evaluate", one(), browser.session));
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
      if (!reply) state.SkipWithError(reply.error().c_str());
    }
  }
  std::ranges::sort(micros);
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}
BENCHMARK(BM_EvaluateRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PipelinedSends(benchmark::State& state) {
  Browser browser;
  for (auto _ : state) {
    std::vector<std::future<Result<Json>>> replies;
    replies.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      replies.push_back(boost::asio::co_spawn(browser.rt.executor(),
                                              browser.client->send_command("Runtime.evaluate", one(), browser.session),
                                              boost::asio::use_future));
    }
    for (auto& reply : replies) {
      if (!reply.get()) state.SkipWithError("a pipelined command failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PipelinedSends)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EventFanOut(benchmark::State& state) {
  runtime::Runtime rt;
  corvane::testing::FakeCdpPeer peer;
  auto client = connect(rt, peer.ws_url());
  std::vector<EventSubscription> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(client->subscribe());
  const std::string frame = corvane::testing::FakeCdpPeer::event("Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", "about:blank"}}}});
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) peer.send_text(frame);
    for (auto& receiver : receivers) {
      for (int i = 0; i < kBatch; ++i) {
        if (!next(rt, receiver)) state.SkipWithError("event lost");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  run(rt, done(client->close()));
}
BENCHMARK(BM_EventFanOut)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::cdp::test

BENCHMARK_MAIN();

// Protocol client figures against a real headless Chromium (round trips,
// pipelined sends) and the fake peer (event fan-out to four subscribers).
//
// BM_EvaluateRoundTrip measures CdpClient beside a minimal synchronous Beast
// client on the same page of the same browser, in alternating batches, and
// prints both medians and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "tests/cpp/cdp/client_test_helpers.hpp"
#include "tests/support/fake_cdp_peer.hpp"
#include "tests/support/test_chromium.hpp"

namespace corvane::cdp::test {
namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

struct Browser {
  runtime::Runtime rt;
  std::unique_ptr<corvane::testing::TestChromium> chromium;
  std::shared_ptr<CdpClient> client;
  std::string target;
  std::string session;

  Browser() {
    chromium = std::move(corvane::testing::TestChromium::start().value());
    client = connect(rt, chromium->ws_url());
    auto created = run(rt, client->send_command("Target.createTarget", Json{{"url", "about:blank"}})).value();
    target = created["targetId"].get<std::string>();
    auto attached =
        run(rt, client->send_command("Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}})).value();
    session = attached["sessionId"].get<std::string>();
  }
  ~Browser() { run(rt, done(client->close())); }
};

Json one() { return Json{{"expression", "1"}, {"returnByValue", true}}; }

// The yardstick: one blocking WebSocket on the calling thread, its own
// session on the same page, no JSON reading beyond the reply's id.
class MinimalClient {
 public:
  MinimalClient(const std::string& url, const std::string& target) {
    auto parsed = boost::urls::parse_uri(url).value();
    tcp::resolver resolver(io_);
    boost::asio::connect(ws_.next_layer(), resolver.resolve(parsed.host(), parsed.port()));
    ws_.read_message_max(0);
    ws_.handshake(parsed.encoded_host_and_port(), parsed.encoded_path());
    ws_.text(true);
    Json attached = call("Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, std::nullopt);
    session_ = attached["result"]["sessionId"].get<std::string>();
  }

  // Writes one command and reads frames until its reply.
  std::string round_trip(const std::string& text) {
    ws_.write(boost::asio::buffer(text));
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      std::string reply = beast::buffers_to_string(buffer_.data());
      if (reply.starts_with(expected_prefix_)) return reply;
    }
  }

  std::string command(std::uint64_t id, const std::string& method, const Json& params) {
    expected_prefix_ = fmt::format("{{\"id\":{},", id);
    return to_text(CdpCommand{id, method, params, session_}).value();
  }

 private:
  Json call(const std::string& method, const Json& params, std::optional<std::string> session) {
    expected_prefix_ = fmt::format("{{\"id\":{},", ++next_id_);
    return Json::parse(round_trip(to_text(CdpCommand{next_id_, method, params, std::move(session)}).value()));
  }

  boost::asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
  std::string session_;
  std::string expected_prefix_;
  std::uint64_t next_id_ = 0;
};

double median(std::vector<double> samples) {
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

double percentile90(std::vector<double> samples) {
  std::ranges::sort(samples);
  return samples[samples.size() * 9 / 10];
}

template <class Fn>
double micros_of(Fn&& fn) {
  auto started = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

// `count` round trips one after another inside one task on the runtime, as a
// handler sends them; the time of each.
boost::asio::awaitable<std::vector<double>> round_trips(Browser& browser, int count) {
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    auto params = one();
    auto started = std::chrono::steady_clock::now();
    auto op = browser.client->send_command("Runtime.evaluate", std::move(params), browser.session);
    auto reply = co_await std::move(op);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    if (!reply) throw std::runtime_error(reply.error());
  }
  co_return micros;
}

// In alternating batches: CdpClient inside a task (`engine`), CdpClient
// awaited from a plain thread one command at a time (`blocking`, what a
// caller outside the runtime pays), and the minimal client.
void BM_EvaluateRoundTrip(benchmark::State& state) {
  Browser browser;
  MinimalClient minimal(browser.chromium->ws_url(), browser.target);
  std::vector<double> engine, blocking, yardstick;
  std::uint64_t minimal_id = 100;
  for (auto _ : state) {
    for (int batch = 0; batch < 20; ++batch) {
      auto inside = run(browser.rt, round_trips(browser, 100), 60s);
      engine.insert(engine.end(), inside.begin(), inside.end());
      for (int i = 0; i < 100; ++i) {
        blocking.push_back(micros_of([&] {
          auto reply = run(browser.rt, browser.client->send_command("Runtime.evaluate", one(), browser.session));
          if (!reply) state.SkipWithError(reply.error().c_str());
        }));
      }
      for (int i = 0; i < 100; ++i) {
        auto text = minimal.command(++minimal_id, "Runtime.evaluate", one());
        yardstick.push_back(micros_of([&] { benchmark::DoNotOptimize(minimal.round_trip(text)); }));
      }
    }
  }
  state.counters["engine_median_us"] = median(engine);
  state.counters["engine_p90_us"] = percentile90(engine);
  state.counters["blocking_median_us"] = median(blocking);
  state.counters["minimal_median_us"] = median(yardstick);
  state.counters["minimal_p90_us"] = percentile90(yardstick);
  state.counters["ratio"] = median(engine) / median(yardstick);
  state.counters["blocking_ratio"] = median(blocking) / median(yardstick);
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

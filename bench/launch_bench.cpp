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
//
// BM_LaunchSteps runs the protocol steps of a launch into an empty browser one
// at a time on the engine's client, to show what each costs:
//   discover        "Target.setDiscoverTargets", then "Target.getTargets" (even rounds)
//   discover_joint  the same two written at once, in one round trip (odd rounds)
//   create          "Target.createTarget" for about:blank
//   attach          "Target.attachToTarget" of the new page
//   renderer        the page's first command ("Page.enable"): the wait for its renderer
//   domains         the rest of the preparation, one command after the other
//   first_tab       attaching to the browser's own start tab and its first command,
//                   where create + attach + renderer is the cost of a new page
//   rtt             one browser-level round trip once the page is ready
//   domains_seq     the five preparation commands one by one on a page whose renderer answers
//   domains_joint   the same five written at once
//   close_reply     "Browser.close" until its reply
//   client_close    the client's closing handshake
//   exit            the process until it has ended
//   group_kill      the rest of its process group killed and gone
//   cleanup         removal of the temporary profile and directories

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/runtime/all_at_once.hpp"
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

using Command = std::pair<std::string, std::optional<corvane::cdp::Json>>;

// Writes the commands at once on `session` and waits for every reply.
boost::asio::awaitable<bool> send_together(cdp::CdpClient& client, std::vector<Command> commands,
                                           std::optional<std::string> session) {
  auto replies = co_await corvane::runtime::all_at_once<corvane::Result<cdp::Json>>(
      commands.size(), [&](std::size_t i) { return client.send_command(commands[i].first, commands[i].second, session); });
  co_return std::ranges::all_of(replies, [](const auto& reply) { return reply && *reply; });
}

boost::asio::awaitable<bool> send_one_by_one(cdp::CdpClient& client, std::vector<Command> commands,
                                             std::optional<std::string> session) {
  for (auto& [method, params] : commands) {
    if (!co_await client.send_command(method, std::move(params), session)) co_return false;
  }
  co_return true;
}

std::vector<Command> preparation() {
  cdp::Json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  return {{"Page.enable", std::nullopt},   {"Runtime.enable", std::nullopt},
          {"Network.enable", std::nullopt}, {"WebMCP.enable", std::nullopt},
          {"Target.setAutoAttach", std::move(auto_attach)}};
}

void BM_LaunchSteps(benchmark::State& state) {
  corvane::runtime::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  const auto options = bench_options();
  std::map<std::string, std::vector<double>> rounds;
  std::string failure;
  auto timed = [&](const char* name, auto&& step) {
    const auto began = Clock::now();
    auto outcome = step();
    rounds[name].push_back(ms_since(began));
    if (!outcome && failure.empty()) failure = name;
    return outcome;
  };
  auto on = [&](auto task) { return corvane::runtime::block_on(rt, std::move(task)); };
  // A new page: its target id and session, or nothing.
  auto open_page = [&](cdp::CdpClient& client) -> std::optional<std::pair<std::string, std::string>> {
    auto created = on(client.send_command("Target.createTarget", cdp::Json{{"url", "about:blank"}}));
    if (!created) return std::nullopt;
    std::string target = (*created)["targetId"];
    auto attached = on(client.send_command("Target.attachToTarget", cdp::Json{{"targetId", target}, {"flatten", true}}));
    if (!attached) return std::nullopt;
    return std::pair{target, std::string((*attached)["sessionId"])};
  };
  auto probe = cdp::Json{{"expression", "1"}, {"returnByValue", true}};

  int round = 0;
  for (auto _ : state) {
    auto chrome = cdp::launch_chrome(options);
    if (!chrome) {
      state.SkipWithError(chrome.error().c_str());
      return;
    }
    auto connected = on(cdp::CdpClient::connect_with_headers(rt.executor(), chrome->ws_url()));
    if (!connected) {
      state.SkipWithError(connected.error().c_str());
      return;
    }
    cdp::CdpClient& client = **connected;
    std::vector<Command> discovery = {{"Target.setDiscoverTargets", cdp::Json{{"discover", true}}},
                                      {"Target.getTargets", cdp::Json::object()}};
    // Right after the connection, where the engine runs it: alternate rounds.
    if (round++ % 2 == 0) {
      timed("discover", [&] { return on(send_one_by_one(client, discovery, std::nullopt)); });
    } else {
      timed("discover_joint", [&] { return on(send_together(client, discovery, std::nullopt)); });
    }

    // The browser's own start tab, whose renderer began with the browser.
    auto listed = on(client.send_command("Target.getTargets", cdp::Json::object()));
    std::optional<std::string> start_tab;
    if (listed) {
      for (const auto& info : (*listed)["targetInfos"]) {
        if (info["type"] == "page") start_tab = info["targetId"];
      }
    }
    std::string target, session;
    timed("create", [&] {
      auto created = on(client.send_command("Target.createTarget", cdp::Json{{"url", "about:blank"}}));
      if (created) target = (*created)["targetId"];
      return created.has_value();
    });
    timed("attach", [&] {
      auto attached = on(client.send_command("Target.attachToTarget", cdp::Json{{"targetId", target}, {"flatten", true}}));
      if (attached) session = (*attached)["sessionId"];
      return attached.has_value();
    });
    auto steps = preparation();
    timed("renderer", [&] { return on(client.send_command(steps[0].first, steps[0].second, session)).has_value(); });
    steps.erase(steps.begin());
    timed("domains", [&] { return on(send_one_by_one(client, steps, session)); });
    timed("first_tab", [&] {
      if (!start_tab) return false;
      auto attached = on(client.send_command("Target.attachToTarget", cdp::Json{{"targetId", *start_tab}, {"flatten", true}}));
      if (!attached) return false;
      (void)on(client.send_command("Runtime.evaluate", probe, std::string((*attached)["sessionId"])));  // any answer
      return true;
    });
    timed("rtt", [&] { return on(client.send_command_no_params("Browser.getVersion")).has_value(); });
    for (const char* name : {"domains_seq", "domains_joint"}) {
      auto page = open_page(client);
      if (!page || !on(client.send_command("Runtime.evaluate", probe, page->second))) {
        if (failure.empty()) failure = name;
        continue;
      }
      const bool joint = std::string_view(name) == "domains_joint";
      timed(name, [&] {
        return on(joint ? send_together(client, preparation(), page->second)
                        : send_one_by_one(client, preparation(), page->second));
      });
    }

    timed("close_reply", [&] { return on(client.send_command_no_params("Browser.close")).has_value(); });
    timed("client_close", [&] {
      on(client.close());
      return true;
    });
    timed("exit", [&] {
      chrome->wait_or_kill(std::chrono::seconds(5));
      return true;
    });
    timed("group_kill", [&] {
      chrome->kill();
      return true;
    });
    timed("cleanup", [&] {
      { cdp::ChromeProcess ended = std::move(*chrome); }
      return true;
    });
  }
  if (!failure.empty()) state.SkipWithError(("step failed: " + failure).c_str());
  for (const auto& [name, values] : rounds) state.counters[name] = median(values);
}
BENCHMARK(BM_LaunchSteps)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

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

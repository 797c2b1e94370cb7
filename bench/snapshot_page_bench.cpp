// The snapshot command on the shared benchmark pages (big-100, big-1000,
// big-10000) against a real headless Chromium, served on 127.0.0.1. Per
// size, in the same run: the browser's own Accessibility.getFullAXTree round
// trip (its reply located, not read), the whole snapshot, and the engine's
// share (the difference); the snapshot's text and response bytes. Last,
// the host's peak memory growth during one big-10000 snapshot beside the
// size of the browser's tree reply.
//
//   build/release/bench/snapshot_page_bench [reps for 10000, default 2]

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/src/native/actions/navigation/navigation.hpp"
#include "cli/src/native/actions/snapshot/snapshot.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/test_chromium.hpp"

namespace {

using namespace corvane;
using json::Json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A reply read as nothing: the reader only checks its syntax.
struct Nothing {
  static constexpr auto json_record() { return json::record("Nothing"); }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  return 0;
}

// Resets the peak resident size (VmHWM) to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int give_up(const std::string& what) {
  std::fprintf(stderr, "snapshot_page_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int big_reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  char pattern[] = "/tmp/corvane-snapbench-XXXXXX";
  if (!::mkdtemp(pattern)) return give_up("mkdtemp failed");
  const fs::path dir = pattern;
  ::setenv("CORVANE_SOCKET_DIR", (dir / "sockets").c_str(), 1);
  fs::create_directories(dir / "sockets");
  fs::permissions(dir / "sockets", fs::perms::owner_all);
  {
    auto gen = util::spawn({.argv = {"node", std::string(CORVANE_SOURCE_DIR) + "/../shared/bench-pages/gen-pages.js",
                                     (dir / "pages").string()},
                            .stdout_mode = util::Stdio::null});
    if (!gen) return give_up(gen.error().message());
    auto status = gen->wait_for(std::chrono::seconds(60));
    if (!status || !*status || !(*status)->success()) return give_up("gen-pages.js failed");
  }
  testing::FixtureServer server(testing::FixtureServer::Options{dir / "pages", std::nullopt});
  auto chromium = testing::TestChromium::start();
  if (!chromium) return give_up(chromium.error());
  runtime::Runtime rt;
  auto state = actions::DaemonState::create();
  state->runtime = &rt;
  auto manager = runtime::block_on(rt, browser::BrowserManager::connect_cdp(rt, (*chromium)->ws_url()));
  if (!manager) return give_up(manager.error());
  state->browser.emplace(std::move(*manager));
  if (state->browser->pages.empty() && !runtime::block_on(rt, state->browser->ensure_page())) return give_up("no page");
  auto client = state->browser->client;
  const std::string session = state->browser->active_session_id().value();

  std::printf("%-10s %5s %12s %12s %12s %8s %12s %12s\n", "page", "reps", "axtree_ms", "snapshot_ms", "engine_ms",
              "engine%", "text_bytes", "reply_bytes");
  for (int size : {100, 1000, 10000}) {
    const std::string name = fmt::format("big-{}", size);
    auto loaded = runtime::block_on(
        rt, actions::navigate_active_page(*state, server.url("/" + name + ".html"), browser::WaitUntil::Load));
    if (!loaded) return give_up(loaded.error());
    const int reps = size == 10000 ? big_reps : size == 1000 ? 5 : 15;
    std::vector<double> tree_ms, snap_ms;
    std::size_t text_bytes = 0, reply_bytes = 0;
    const Json command{{"action", "snapshot"}};
    for (int i = -1; i < reps; ++i) {  // one untimed warm-up
      auto start = Clock::now();
      auto tree = runtime::block_on(
          rt, client->send_command_typed<Nothing>("Accessibility.getFullAXTree", Json::object(), session));
      double t = ms_since(start);
      if (!tree) return give_up(tree.error());
      start = Clock::now();
      auto data = runtime::block_on(rt, actions::handle_snapshot(*state, command));
      double s = ms_since(start);
      if (!data) return give_up(data.error());
      if (i < 0) continue;
      tree_ms.push_back(t);
      snap_ms.push_back(s);
      text_bytes = (*data)["snapshot"].get<std::string>().size();
      reply_bytes = json::dump(*data).size();
    }
    const double t = median(tree_ms), s = median(snap_ms);
    std::printf("%-10s %5d %12.1f %12.1f %12.1f %7.1f%% %12zu %12zu\n", name.c_str(), reps, t, s, s - t,
                100 * (s - t) / t, text_bytes, reply_bytes);
    std::fflush(stdout);
  }
  // Memory last, on the page already loaded, from a heap trimmed of what
  // earlier snapshots freed.
  {
    std::size_t tree_reply = 0;
    {
      auto tree = runtime::block_on(rt, client->send_command("Accessibility.getFullAXTree", Json::object(), session));
      if (!tree) return give_up(tree.error());
      tree_reply = json::dump(*tree).size();
    }
    ::malloc_trim(0);
    reset_peak();
    const long base = status_kb("VmRSS:");
    auto data = runtime::block_on(rt, actions::handle_snapshot(*state, Json{{"action", "snapshot"}}));
    const long peak = status_kb("VmHWM:");
    if (!data) return give_up(data.error());
    std::printf("big-10000 host memory: peak growth %.1f MB during one snapshot; browser tree reply %.1f MB "
                "(ratio %.2f); snapshot response %.2f MB\n",
                (peak - base) / 1024.0, tree_reply / 1e6, (peak - base) * 1024.0 / tree_reply,
                json::dump(*data).size() / 1e6);
    std::fflush(stdout);
  }

  runtime::block_on(rt, client->close());
  state.reset();
  chromium->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

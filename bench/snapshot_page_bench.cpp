// The snapshot command on the shared benchmark pages (big-100, big-1000,
// big-10000) and on cursor-100 (100 clickable divs the cursor scan finds,
// written here) against a real headless Chromium, served on 127.0.0.1. Per
// page, in the same run: the browser's own Accessibility.getFullAXTree round
// trip (its reply located, not read), the whole snapshot, and the engine's
// share (the difference); the floor (the snapshot's protocol traffic from
// the bare client, each command sent as soon as what it needs is back,
// replies located only) and the snapshot's ratio to it; the snapshot's text
// and response bytes. Then, per page, the browser's other ways to export the
// same nodes, beside the full export in the same run: the export cut at
// depth 3, and the subtrees of the children of <main> asked all at once
// (Accessibility.queryAXTree). Last, the host's peak memory growth during
// one big-10000 snapshot beside the size of the browser's tree reply.
//
//   build/release/bench/snapshot_page_bench [reps for 10000, default 2] [pages, default big-100 big-1000 big-10000]
//
// The memory figure is taken only when big-10000 is the last page; reps 0
// takes only the memory figure.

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
#include "cli/src/native/snapshot/cursor_cleanup.js.hpp"
#include "cli/src/native/snapshot/cursor_interactive.hpp"
#include "cli/src/native/snapshot/cursor_scan.js.hpp"
#include "cli/src/native/snapshot/may_author_set.js.hpp"
#include "cli/src/runtime/all_at_once.hpp"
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

// A reply read for its number of nodes.
struct NodeCount {
  std::vector<Nothing> nodes;
  static constexpr auto json_record() { return json::record("NodeCount", json::field("nodes", &NodeCount::nodes)); }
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

// A command of the floor: sent, its reply located and dropped.
boost::asio::awaitable<Result<void>> located(std::shared_ptr<cdp::CdpClient> client, std::string method, Json params,
                                             std::string session) {
  auto sending = client->send_command_typed<Nothing>(std::move(method), std::move(params), std::move(session));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Result<void>{};
}

std::string scan_call(std::string_view function_js, std::string_view token) {
  return fmt::format("({})({},{})", function_js, json::dump(Json(std::string(snapshot::kCursorMarker))),
                     json::dump(Json(std::string(token))));
}

// The marks' query: the document's root, then the query on it (sent after
// the scan, which was queued first); then their descriptions and the
// clean-up, when there are marks.
boost::asio::awaitable<Result<void>> floor_marks(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                 std::string token) {
  auto rooting = client->send_command("DOM.getDocument", Json{{"depth", 0}}, session);
  auto root = co_await std::move(rooting);
  if (!root) co_return fail(std::move(root.error()));
  Json query{{"nodeId", (*root)["root"]["nodeId"]},
             {"selector", fmt::format("[{}^=\"{}:\"]", snapshot::kCursorMarker, token)}};
  auto querying = client->send_command("DOM.querySelectorAll", std::move(query), session);
  auto marks = co_await std::move(querying);
  if (!marks) co_return fail(std::move(marks.error()));
  const Json& ids = (*marks)["nodeIds"];
  if (ids.empty()) co_return Result<void>{};
  auto asking = runtime::all_at_once<Result<void>>(ids.size() + 1, [&](std::size_t i) {
    if (i < ids.size()) return located(client, "DOM.describeNode", Json{{"nodeId", ids[i]}}, session);
    return located(client, "Runtime.evaluate",
                   Json{{"expression", scan_call(snapshot::page_js::cursor_cleanup, token)}, {"returnByValue", true}},
                   session);
  });
  auto answers = co_await std::move(asking);
  for (auto& answer : answers)
    if (!answer || !*answer) co_return fail("a description or the clean-up failed");
  co_return Result<void>{};
}

// The snapshot's traffic on a page of one document, without the engine:
// the enables, the frame tree, the marks' query, the accessibility tree, the
// scan and the address, all at once.
boost::asio::awaitable<Result<void>> floor_traffic(std::shared_ptr<cdp::CdpClient> client, std::string session) {
  static int scans = 0;
  const std::string token = fmt::format("{:032x}", ++scans);
  auto sending = runtime::all_at_once<Result<void>>(7, [&](std::size_t i) {
    switch (i) {
      case 0: return located(client, "DOM.enable", Json::object(), session);
      case 1: return located(client, "Accessibility.enable", Json::object(), session);
      case 2: return located(client, "Page.getFrameTree", Json::object(), session);
      case 3: return floor_marks(client, session, token);
      case 4: return located(client, "Accessibility.getFullAXTree", Json::object(), session);
      case 5:
        return located(client, "Runtime.evaluate",
                       Json{{"expression", fmt::format("({})({},{},{})", snapshot::page_js::cursor_scan,
                                                       json::dump(Json(std::string(snapshot::kCursorMarker))),
                                                       json::dump(Json(std::string(token))),
                                                       snapshot::page_js::may_author_set)},
                            {"returnByValue", true}},
                       session);
      default:
        return located(client, "Runtime.evaluate",
                       Json{{"expression", "location.href"}, {"returnByValue", true}, {"awaitPromise", true}}, session);
    }
  });
  auto sent = co_await std::move(sending);
  for (auto& answer : sent)
    if (!answer || !*answer) co_return fail(answer ? answer->error() : std::string("failed"));
  co_return Result<void>{};
}

// One way of exporting the page's nodes: its time and the nodes it gave.
struct Export {
  double ms = 0;
  std::size_t nodes = 0;
};

boost::asio::awaitable<Result<Export>> export_tree(std::shared_ptr<cdp::CdpClient> client, std::string session,
                                                   Json params) {
  const auto start = Clock::now();
  auto sending = client->send_command_typed<NodeCount>("Accessibility.getFullAXTree", std::move(params), session);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return Export{ms_since(start), reply->nodes.size()};
}

// The subtrees of the children of <main>, one query each, all sent at once
// (the children located beforehand, untimed).
boost::asio::awaitable<Result<Export>> export_subtrees(std::shared_ptr<cdp::CdpClient> client, std::string session) {
  auto rooting = client->send_command("DOM.getDocument", Json{{"depth", 0}}, session);
  auto root = co_await std::move(rooting);
  if (!root) co_return fail(std::move(root.error()));
  Json query{{"nodeId", (*root)["root"]["nodeId"]}, {"selector", "main > *"}};
  auto querying = client->send_command("DOM.querySelectorAll", std::move(query), session);
  auto found = co_await std::move(querying);
  if (!found) co_return fail(std::move(found.error()));
  const Json ids = (*found)["nodeIds"];
  const auto start = Clock::now();
  auto asking = runtime::all_at_once<Result<NodeCount>>(ids.size(), [&](std::size_t i) {
    return client->send_command_typed<NodeCount>("Accessibility.queryAXTree", Json{{"nodeId", ids[i]}}, session);
  });
  auto answers = co_await std::move(asking);
  Export out{ms_since(start), 0};
  for (auto& answer : answers) {
    if (!answer || !*answer) co_return fail(answer ? answer->error() : std::string("failed"));
    out.nodes += (*answer)->nodes.size();
  }
  co_return out;
}

// 100 clickable divs among plain text, each found by the cursor scan.
std::string cursor_page() {
  std::string html = "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Cursor page</title></head>\n<body>\n";
  for (int i = 0; i < 100; ++i)
    html += fmt::format("<p>Row {}</p><div id=\"c{}\" onclick=\"void 0\">Open row {}</div>\n", i, i, i);
  return html + "</body>\n</html>\n";
}

// Resets the peak resident size (VmHWM) to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int give_up(const std::string& what) {
  std::fprintf(stderr, "snapshot_page_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int big_reps = argc > 1 ? std::max(0, std::atoi(argv[1])) : 2;
  std::vector<std::string> pages(argv + std::min(argc, 2), argv + argc);
  if (pages.empty()) pages = {"big-100", "big-1000", "big-10000"};
  for (const auto& page : pages)
    if (page != "big-100" && page != "big-1000" && page != "big-10000" && page != "cursor-100")
      return give_up(fmt::format("no page {} (big-100, big-1000, big-10000, cursor-100)", page));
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
  std::ofstream(dir / "pages" / "cursor-100.html") << cursor_page();
  testing::FixtureServer server(testing::FixtureServer::Options{dir / "pages", std::nullopt});
  auto chromium = testing::TestChromium::start();
  if (!chromium) return give_up(chromium.error());
  runtime::Runtime rt;
  auto state = actions::DaemonState::create();
  state->runtime = &rt;
  // The tree of big-10000 takes Chromium seconds to build, more on a busy
  // machine: the client waits up to 180 s for a reply.
  auto manager = runtime::block_on(rt, [&]() -> boost::asio::awaitable<Result<browser::BrowserManager>> {
    cdp::ClientOptions options;
    options.reply_limit = std::chrono::seconds(180);
    const std::string url = (*chromium)->ws_url();
    auto connecting = cdp::CdpClient::connect_with_headers(rt.executor(), url, {}, options);
    auto client = co_await std::move(connecting);
    if (!client) co_return fail(std::move(client.error()));
    browser::BrowserManager connected(rt, url, std::move(*client));
    auto discovering = connected.discover_and_attach_targets();
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return fail(std::move(discovered.error()));
    co_return std::move(connected);
  }());
  if (!manager) return give_up(manager.error());
  state->browser.emplace(std::move(*manager));
  if (state->browser->pages.empty() && !runtime::block_on(rt, state->browser->ensure_page())) return give_up("no page");
  auto client = state->browser->client;
  const std::string session = state->browser->active_session_id().value();

  std::printf("%-10s %5s %10s %11s %10s %8s %9s %6s %11s %11s\n", "page", "reps", "axtree_ms", "snapshot_ms",
              "engine_ms", "engine%", "floor_ms", "/floor", "text_bytes", "reply_bytes");
  for (const auto& name : pages) {
    if (big_reps == 0) break;
    auto loaded = runtime::block_on(
        rt, actions::navigate_active_page(*state, server.url("/" + name + ".html"), browser::WaitUntil::Load));
    if (!loaded) return give_up(loaded.error());
    const int reps = name == "big-10000" ? big_reps : name == "big-1000" ? 5 : 15;
    std::vector<double> tree_ms, snap_ms, bare_ms;
    std::size_t text_bytes = 0, reply_bytes = 0;
    const Json command{{"action", "snapshot"}};
    for (int i = -1; i < reps; ++i) {  // one untimed warm-up
      auto start = Clock::now();
      auto tree = runtime::block_on(
          rt, client->send_command_typed<Nothing>("Accessibility.getFullAXTree", Json::object(), session));
      double t = ms_since(start);
      if (!tree) return give_up(tree.error());
      start = Clock::now();
      auto bare = runtime::block_on(rt, floor_traffic(client, session));
      double f = ms_since(start);
      if (!bare) return give_up(bare.error());
      start = Clock::now();
      auto data = runtime::block_on(rt, actions::handle_snapshot(*state, command));
      double s = ms_since(start);
      if (!data) return give_up(data.error());
      if (i < 0) continue;
      tree_ms.push_back(t);
      bare_ms.push_back(f);
      snap_ms.push_back(s);
      text_bytes = (*data)["snapshot"].get<std::string>().size();
      reply_bytes = json::dump(*data).size();
    }
    const double t = median(tree_ms), s = median(snap_ms), f = median(bare_ms);
    std::printf("%-10s %5d %10.1f %11.1f %10.1f %7.1f%% %9.1f %6.2f %11zu %11zu\n", name.c_str(), reps, t, s, s - t,
                100 * (s - t) / t, f, s / f, text_bytes, reply_bytes);
    std::fflush(stdout);
  }
  std::printf("\n%-10s %18s %18s %22s\n", "page", "full ms/nodes", "depth-3 ms/nodes", "subtrees ms/nodes");
  for (const auto& name : pages) {
    if (big_reps == 0) break;
    if (!name.starts_with("big-")) continue;
    auto loaded = runtime::block_on(
        rt, actions::navigate_active_page(*state, server.url("/" + name + ".html"), browser::WaitUntil::Load));
    if (!loaded) return give_up(loaded.error());
    auto full = runtime::block_on(rt, export_tree(client, session, Json::object()));
    auto cut = runtime::block_on(rt, export_tree(client, session, Json{{"depth", 3}}));
    auto parts = runtime::block_on(rt, export_subtrees(client, session));
    if (!full || !cut || !parts) return give_up(!full ? full.error() : !cut ? cut.error() : parts.error());
    std::printf("%-10s %11.1f/%-6zu %11.1f/%-6zu %15.1f/%-6zu\n", name.c_str(), full->ms, full->nodes, cut->ms,
                cut->nodes, parts->ms, parts->nodes);
    std::fflush(stdout);
  }

  // Memory last, on big-10000, from the heap a snapshot leaves, trimmed of
  // what it freed (the reply's size is read before: its generic value would
  // leave the heap as no snapshot does).
  if (pages.back() == "big-10000") {
    if (big_reps == 0) {
      auto loaded = runtime::block_on(
          rt, actions::navigate_active_page(*state, server.url("/big-10000.html"), browser::WaitUntil::Load));
      if (!loaded) return give_up(loaded.error());
    }
    std::size_t tree_reply = 0;
    {
      auto tree = runtime::block_on(rt, client->send_command("Accessibility.getFullAXTree", Json::object(), session));
      if (!tree) return give_up(tree.error());
      tree_reply = json::dump(*tree).size();
    }
    {
      auto warm = runtime::block_on(rt, actions::handle_snapshot(*state, Json{{"action", "snapshot"}}));
      if (!warm) return give_up(warm.error());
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

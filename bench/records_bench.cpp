// Reading an Accessibility.getFullAXTree reply of a page with 10,000
// interactive elements into records, as the client does it: the reader sorts
// the frame, the waiting command reads its result straight into the records.
// Beside it, nlohmann's parse of the same text, and the earlier way (the
// frame into a generic CdpMessage, its result into records). Then the same
// reply to the snapshot tree both ways: through the list of records, and
// read record by record into the tree builder, as the snapshot capture
// reads it. The reply is captured once from a real headless Chromium and
// kept under the build directory.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include <benchmark/benchmark.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/cdp/wire.hpp"
#include "cli/src/native/snapshot/tree_reading.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"
#include "tests/support/test_chromium.hpp"

// Heap accounting: bytes in use and the peak since the last reset.
namespace {
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  std::size_t now = heap_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  heap_in_use.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace corvane {
namespace {

namespace fs = std::filesystem;
using cdp::Json;

const fs::path kDataDir = fs::path(CORVANE_BINARY_DIR) / "bench-data";
// The shared benchmark pages sit beside the project checkout.
const std::string kPagesScript = std::string(CORVANE_SOURCE_DIR) + "/../shared/bench-pages/gen-pages.js";

Result<void> generate_pages(const fs::path& out) {
  auto child = util::spawn({.argv = {"node", kPagesScript, out.string()}, .stdout_mode = util::Stdio::null});
  if (!child) return fail(child.error().message());
  auto status = child->wait_for(std::chrono::seconds(60));
  if (!status || !*status || !(*status)->success()) return fail("gen-pages.js failed");
  return {};
}

boost::asio::awaitable<Result<std::string>> capture(std::shared_ptr<cdp::CdpClient> client, std::string url) {
  // Parameter records are named locals: GCC 12 mishandles prvalue arguments in
  // co_await expressions.
  cdp::CreateTargetParams create{"about:blank"};
  auto target = co_await client->send_command_typed<cdp::CreateTargetResult>("Target.createTarget", create);
  if (!target) co_return fail(target.error());
  cdp::AttachToTargetParams attach{target->targetId, true};
  auto attached = co_await client->send_command_typed<cdp::AttachToTargetResult>("Target.attachToTarget", attach);
  if (!attached) co_return fail(attached.error());
  const std::string& session = attached->sessionId;
  cdp::PageNavigateParams navigate{url, std::nullopt};
  auto navigated = co_await client->send_command_typed<cdp::PageNavigateResult>("Page.navigate", navigate, session);
  if (!navigated) co_return fail(navigated.error());
  for (int attempt = 0;; ++attempt) {
    cdp::EvaluateParams ready_state{"document.readyState", true, std::nullopt};
    auto ready = co_await client->send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", ready_state, session);
    if (ready && ready->result.value == Json("complete")) break;
    if (attempt == 300) co_return fail("page did not load");
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  Json no_params = Json::object();
  auto tree = co_await client->send_command("Accessibility.getFullAXTree", no_params, session);
  if (!tree) co_return fail(tree.error());
  // The reply frame as the reader receives it.
  std::string frame = fmt::format(R"({{"id":1000,"result":{},"sessionId":"{}"}})", json::dump(*tree), session);
  co_await client->close();
  co_return frame;
}

// The captured reply frame, from the cache or fetched once.
const Result<std::string>& reply_frame() {
  static const Result<std::string> frame = []() -> Result<std::string> {
    fs::path cached = kDataDir / "ax-tree-10000.json";
    if (!fs::exists(cached)) {
      fs::create_directories(kDataDir / "pages");
      if (auto made = generate_pages(kDataDir / "pages"); !made) return fail(made.error());
      auto chromium = testing::TestChromium::start();
      if (!chromium) return fail(chromium.error());
      runtime::Runtime rt;
      auto text = runtime::block_on(rt, [&]() -> boost::asio::awaitable<Result<std::string>> {
        // The tree of the big page takes Chromium seconds to build, more on a busy machine.
        cdp::ClientOptions options;
        options.reply_limit = std::chrono::seconds(180);
        auto client = co_await cdp::CdpClient::connect_with_headers(co_await boost::asio::this_coro::executor,
                                                                     (*chromium)->ws_url(), {}, options);
        if (!client) co_return fail(client.error());
        co_return co_await capture(*client, "file://" + (kDataDir / "pages" / "big-10000.html").string());
      }());
      if (!text) return fail(text.error());
      std::ofstream(cached, std::ios::binary) << *text;
    }
    std::ifstream in(cached, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return frame;
}

// Frame text to records, as the reader and the typed send do it: the reply
// read into its command's records while it is routed.
Result<cdp::GetFullAXTreeResult> read_tree(std::string frame) {
  std::optional<cdp::ExpectedReply> expected;
  if (auto id = cdp::leading_reply_id(frame))
    expected = cdp::ExpectedReply{*id, &cdp::read_reply_record<cdp::GetFullAXTreeResult>};
  auto routed = cdp::route_frame(std::move(frame), expected);
  if (routed.kind != cdp::RoutedFrame::Kind::Reply) return fail("not a reply");
  auto tree = cdp::read_reply<cdp::GetFullAXTreeResult>(std::move(routed.reply));
  if (!tree) return fail(tree.error().message);
  return std::move(*tree);
}

// Frame text to the snapshot tree through the list of records.
Result<snapshot::SnapshotTree> tree_via_records(std::string frame) {
  auto records = read_tree(std::move(frame));
  if (!records) return fail(std::move(records.error()));
  return snapshot::build_tree(std::move(records->nodes));
}

// Frame text to the snapshot tree as the capture reads it: record by record
// into the builder while the frame is routed.
Result<snapshot::SnapshotTree> tree_via_builder(std::string frame) {
  // The typed send returns the record without its frame.
  auto reply = [&]() -> Result<snapshot::AXTreeReply> {
    std::optional<cdp::ExpectedReply> expected;
    if (auto id = cdp::leading_reply_id(frame))
      expected = cdp::ExpectedReply{*id, &cdp::read_reply_record<snapshot::AXTreeReply>};
    auto routed = cdp::route_frame(std::move(frame), expected);
    if (routed.kind != cdp::RoutedFrame::Kind::Reply) return fail("not a reply");
    auto read = cdp::read_reply<snapshot::AXTreeReply>(std::move(routed.reply));
    if (!read) return fail(read.error().message);
    return std::move(*read);
  }();
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->nodes).finish();
}

// The earlier way: the frame into a generic CdpMessage, its result into records.
Result<cdp::GetFullAXTreeResult> read_tree_generic(std::string frame) {
  auto message = cdp::parse_message(frame);
  if (!message) return fail(message.error());
  auto result = cdp::take_reply(std::move(*message));
  if (!result) return fail(result.error().message);
  return json::from_json<cdp::GetFullAXTreeResult>(std::move(*result));
}

// The frame's copy is made outside the timing; `peak_heap_MB` is the most
// the read had in use at once, the frame's text included (the read takes it
// over, as the client's reader does), `records_MB` what the result keeps.
template <auto Read>
void read_reply_bench(benchmark::State& state) {
  const auto& frame = reply_frame();
  if (!frame) return state.SkipWithError(frame.error().c_str());
  std::size_t nodes = 0, peak = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::size_t base = heap_in_use.load();
    heap_peak.store(base);
    std::string copy = *frame;
    state.ResumeTiming();
    auto tree = Read(std::move(copy));
    if (!tree) return state.SkipWithError(tree.error().c_str());
    state.PauseTiming();
    nodes = tree->nodes.size();
    peak = std::max(peak, heap_peak.load() - base);
    kept = heap_in_use.load() - base;  // the frame copy went with the read
    benchmark::DoNotOptimize(tree);
    tree = fail("");
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["frame_MB"] = static_cast<double>(frame->size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["records_MB"] = static_cast<double>(kept) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame->size()));
}

void BM_ReadAXTreeReply(benchmark::State& state) { read_reply_bench<&read_tree>(state); }
void BM_ReadAXTreeReplyGeneric(benchmark::State& state) {
  read_reply_bench<&read_tree_generic>(state);
}
void BM_AXTreeReplyToTreeViaRecords(benchmark::State& state) { read_reply_bench<&tree_via_records>(state); }
void BM_AXTreeReplyToTreeViaBuilder(benchmark::State& state) { read_reply_bench<&tree_via_builder>(state); }

// The two halves alone: the frame into a CdpMessage, the generic result into records.
void BM_ParseAXTreeFrame(benchmark::State& state) {
  const auto& frame = reply_frame();
  if (!frame) return state.SkipWithError(frame.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(cdp::parse_message(*frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame->size()));
}

void BM_MapAXTreeResult(benchmark::State& state) {
  const auto& frame = reply_frame();
  if (!frame) return state.SkipWithError(frame.error().c_str());
  Json result = *cdp::take_reply(*cdp::parse_message(*frame));
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = result;
    state.ResumeTiming();
    benchmark::DoNotOptimize(json::from_json<cdp::GetFullAXTreeResult>(std::move(copy)));
  }
}

// The routing of the same frame when no command waits for it (or its reader
// refuses it): the frame sorted, its result only located.
void BM_RouteAXTreeFrame(benchmark::State& state) {
  const auto& frame = reply_frame();
  if (!frame) return state.SkipWithError(frame.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = *frame;
    state.ResumeTiming();
    auto routed = cdp::route_frame(std::move(copy));
    if (routed.kind != cdp::RoutedFrame::Kind::Reply || !routed.reply.plain)
      return state.SkipWithError("the reply did not route as a plain reply");
    benchmark::DoNotOptimize(routed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame->size()));
}

// Reference: nlohmann's own parser on the same text.
void BM_NlohmannParseFrame(benchmark::State& state) {
  const auto& frame = reply_frame();
  if (!frame) return state.SkipWithError(frame.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(*frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame->size()));
}

BENCHMARK(BM_ReadAXTreeReply)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AXTreeReplyToTreeViaRecords)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_AXTreeReplyToTreeViaBuilder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RouteAXTreeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadAXTreeReplyGeneric)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseAXTreeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MapAXTreeResult)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannParseFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();

/*
 * Records a page's trace or CPU profile through the Tracing commands of CDP and writes it as one
 * JSON file. Both kinds share start and stop; Kind selects the wording, the event limit and the
 * default directory. A trace normally ends with a stream handle whose text is read and split into
 * events, while a profile's events arrive in batches before the completion. The caller's
 * TracingState links the two calls: a stop needs an earlier successful start, and the state must
 * outlive the awaited operation.
 */
#include "cli/src/native/tracing/tracing.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"

namespace corvane::tracing {

using boost::asio::awaitable;
using json::Json;
namespace fs = std::filesystem;

namespace {

// The timed_out texts below spell this limit out as 30s, so both change together.
constexpr auto kStopLimit = std::chrono::seconds(30);
constexpr std::uint64_t kStreamChunk = 1'048'576;

enum class Kind { trace, profile };

struct Words {
  std::string_view idle;
  std::string_view timed_out;
  std::string_view name;  // in the failures and the file name
};

constexpr Words kTraceWords{"No tracing in progress", "Tracing stop timed out after 30s", "trace"};
constexpr Words kProfileWords{"No profiling in progress", "Profiler stop timed out after 30s", "profile"};

const Words& words(Kind kind) { return kind == Kind::trace ? kTraceWords : kProfileWords; }

// What the stop's receiver gathered.
struct Collected {
  std::vector<Json> events;
  // Handle from the completion event, looked for in traces only; stop reads and closes it.
  std::optional<std::string> stream;
  bool batch_dropped = false;
  // Counted before any filtering, so it may include events of other sessions.
  std::uint64_t lost = 0;
};

// After timed_out the recording stays active and a stop can be tried again; the other two end it.
enum class Ending { complete, timed_out, closed };

// A profile batch is taken whole or not at all. With 4,999,990 events held, a batch of 20 is
// dropped, yet a later one of 10 still fits, since exactly 5,000,000 is allowed. Traces have no
// such limit.
void take_batch(Kind kind, const Json& batch, Collected& out) {
  if (kind == Kind::profile && out.events.size() + batch.size() > kProfileEventLimit) {
    out.batch_dropped = true;
    return;
  }
  out.events.insert(out.events.end(), batch.begin(), batch.end());
}

// Events of the page session until its completion, the deadline or the
// connection's end. A receiver that fell behind counts what it lost and
// keeps waiting: the completion is still to come.
awaitable<Ending> collect(cdp::EventSubscription& events, const std::string& session_id, Kind kind,
                          std::chrono::steady_clock::time_point deadline, Collected& out) {
  for (;;) {
    // Recomputed each round, so a steady flow of unrelated events cannot extend the wait past the
    // deadline.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return Ending::timed_out;
    auto receiving = events.receive();
    auto received = co_await browser::with_time_limit(std::move(receiving), left);
    if (!received) co_return Ending::timed_out;
    // The outer layer is the time limit, the inner one the receiver, whose error is either the
    // connection's end or a lag with its count.
    if (!*received) {
      if (received->error().closed()) co_return Ending::closed;
      out.lost += received->error().missed;
      continue;
    }
    const cdp::CdpEvent& event = ***received;
    // Another session's completion must not end this collection.
    if (event.session_id != session_id) continue;
    if (event.method == "Tracing.dataCollected") {
      if (const Json* batch = json::member(event.params, "value"); batch && batch->is_array())
        take_batch(kind, *batch, out);
    } else if (event.method == "Tracing.tracingComplete") {
      if (kind == Kind::trace)
        if (const std::string* stream = json::text_member(event.params, "stream")) out.stream = *stream;
      co_return Ending::complete;
    }
  }
}

// Appends the value's `traceEvents` items; false when it has no such array.
bool append_trace_events(const Json& value, std::vector<Json>& events) {
  const Json* list = json::member(value, "traceEvents");
  if (!list || !list->is_array()) return false;
  events.insert(events.end(), list->begin(), list->end());
  return true;
}

// Both kinds check the same flag, so a trace and a profile exclude each other; `busy` is the
// caller's wording for that.
awaitable<Result<void>> start(std::shared_ptr<cdp::CdpClient> client, std::string session_id, TracingState& state,
                              std::string_view busy, Json params) {
  if (state.active) co_return fail(std::string(busy));
  auto starting = client->send_command("Tracing.start", std::move(params), std::move(session_id));
  if (auto started = co_await std::move(starting); !started) co_return fail(std::move(started.error()));
  // Set only after the command succeeded, so a refused start leaves the state idle.
  state.active = true;
  co_return Result<void>{};
}

// An exception while building or dumping the JSON becomes an error. The event count covers what
// was written, not dropped batches or lost events.
Result<Recording> write_recording(Kind kind, const Collected& collected, std::optional<std::string> path) {
  const Words& w = words(kind);
  std::string text;
  try {
    Json file{{"traceEvents", collected.events}};
    if (kind == Kind::profile) file["metadata"] = Json{{"clock-domain", "MAC_MACH_ABSOLUTE_TIME"}};
    text = json::dump(file);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize {}: {}", w.name, e.what()));
  }
  auto recording = [&](std::string shown) {
    return Recording{std::move(shown), collected.events.size(), collected.batch_dropped, collected.lost};
  };
  if (path) {
    if (auto written = connection::write_file(*path, text); !written)
      return fail(fmt::format("Failed to write {} to {}: {}", w.name, *path, written.error()));
    return recording(*path);
  }
  // Default names join the kind and the Unix time in milliseconds, such as trace-1700000000000.
  const std::string stem = fmt::format("{}-{}", w.name, connection::unix_millis());
  auto dir = kind == Kind::trace ? get_traces_dir() : get_profiles_dir();
  if (!dir) return fail(fmt::format("Failed to write {} to {}.json: {}", w.name, stem, dir.error()));
  auto written = connection::write_new_file(*dir, stem, "json", text);
  if (!written)
    return fail(fmt::format("Failed to write {} to {}.json: {}", w.name, (*dir / stem).string(), written.error()));
  return recording(written->string());
}

awaitable<Result<Recording>> stop(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                  TracingState& state, std::optional<std::string> path, Kind kind) {
  const Words& w = words(kind);
  if (!state.active) co_return fail(std::string(w.idle));
  // Listening before the end is sent: its events can precede its reply.
  auto events = client->subscribe();
  auto ending = client->send_command_no_params("Tracing.end", session_id);
  // A refused end returns with the state still active, so the stop can be repeated.
  if (auto ended = co_await std::move(ending); !ended) co_return fail(std::move(ended.error()));
  // Counted from the reply, so the wait for the reply does not use up the 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;

  Collected collected;
  auto collecting = collect(events, session_id, kind, deadline, collected);
  const Ending how = co_await std::move(collecting);
  if (how == Ending::timed_out) co_return fail(std::string(w.timed_out));
  // Cleared before the stream is read or the file written: the recording itself is over, so a
  // failure from here on leaves the session free for a new start.
  state.active = false;
  if (how == Ending::closed) co_return fail("CDP connection closed");

  if (collected.stream) {
    // Events that already came in batches are used as they are, and the stream is then not read.
    if (collected.events.empty()) {
      auto reading = read_io_stream(client, session_id, *collected.stream);
      auto text = co_await std::move(reading);
      if (!text) co_return fail(std::move(text.error()));
      append_stream_events(*text, collected.events);
    }
    // The handle is released even when the stream was not read; the reply is ignored because the
    // events are already in hand.
    auto closing = client->send_command("IO.close", Json{{"handle", *collected.stream}}, session_id);
    (void)co_await std::move(closing);
  }
  co_return write_recording(kind, collected, std::move(path));
}

}  // namespace

std::vector<std::string> default_profiler_categories() {
  return {"devtools.timeline",
          "disabled-by-default-devtools.timeline",
          "disabled-by-default-devtools.timeline.frame",
          "disabled-by-default-devtools.timeline.stack",
          "v8.execute",
          "disabled-by-default-v8.cpu_profiler",
          "disabled-by-default-v8.cpu_profiler.hires",
          "v8",
          "disabled-by-default-v8.runtime_stats",
          "blink",
          "blink.user_timing",
          "latencyInfo",
          "renderer.scheduler",
          "sequence_manager",
          "toplevel"};
}

awaitable<Result<void>> trace_start(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                    TracingState& state) {
  // ReturnAsStream makes the completion carry the handle that stop reads.
  Json params{{"traceConfig", Json{{"recordMode", "recordContinuously"}}}, {"transferMode", "ReturnAsStream"}};
  co_return co_await start(std::move(client), std::move(session_id), state, "Tracing already active",
                           std::move(params));
}

awaitable<Result<void>> profiler_start(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                       TracingState& state, std::optional<std::vector<std::string>> categories) {
  // Without a list the defaults are used; a given but empty list is sent as it is. ReportEvents
  // brings the data as Tracing.dataCollected batches, which collect gathers.
  Json included = Json::array();
  for (auto& name : categories ? std::move(*categories) : default_profiler_categories()) included.push_back(name);
  Json params{{"traceConfig", Json{{"enableSampling", true}, {"includedCategories", std::move(included)}}},
              {"transferMode", "ReportEvents"}};
  co_return co_await start(std::move(client), std::move(session_id), state, "Profiling/tracing already active",
                           std::move(params));
}

awaitable<Result<Recording>> trace_stop(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                        TracingState& state, std::optional<std::string> path) {
  co_return co_await stop(std::move(client), std::move(session_id), state, std::move(path), Kind::trace);
}

awaitable<Result<Recording>> profiler_stop(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                           TracingState& state, std::optional<std::string> path) {
  co_return co_await stop(std::move(client), std::move(session_id), state, std::move(path), Kind::profile);
}

awaitable<Result<std::string>> read_io_stream(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                              std::string handle) {
  std::string text;
  for (;;) {
    Json params{{"handle", handle}, {"size", kStreamChunk}};
    auto reading = client->send_command("IO.read", std::move(params), session_id);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return fail(std::move(chunk.error()));
    if (const std::string* data = json::text_member(*chunk, "data")) text += *data;
    // Only an explicit false asks for another chunk. A missing or non-boolean eof ends the loop
    // with the text so far, so such a reply cannot keep it running.
    const Json* eof = json::member(*chunk, "eof");
    if (!eof || !eof->is_boolean() || eof->get<bool>()) co_return text;
  }
}

// For example, the lines {"a":1} and {"traceEvents":[{},{}]} do not form one JSON value, so they
// are taken one by one and add 1 + 2 = 3 events.
void append_stream_events(std::string_view text, std::vector<Json>& events) {
  // A single value without the array adds nothing; unlike a line, it is not kept as an event.
  if (auto whole = json::parse(text)) {
    (void)append_trace_events(*whole, events);
    return;
  }
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // The line is consumed before it is parsed, so a skipped one still advances the loop; without
    // a newline the rest is the last line.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto value = json::parse(line);
    if (!value) continue;
    if (!append_trace_events(*value, events)) events.push_back(std::move(*value));
  }
}

Result<std::filesystem::path> get_traces_dir() { return connection::ensure_output_dir("traces"); }

Result<std::filesystem::path> get_profiles_dir() { return connection::ensure_output_dir("profiles"); }

}  // namespace corvane::tracing

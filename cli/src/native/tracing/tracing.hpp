#pragma once
// Recording the browser's performance trace of a page into a JSON file: a
// DevTools trace (handed back as a stream) or a sampling CPU profile (events
// reported in batches). One recording at a time per session.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::tracing {

// The session's recording state: set by a start of either kind, cleared once
// a stop has collected its events, and reset when the browser goes.
struct TracingState {
  bool active = false;
};

inline constexpr std::size_t kProfileEventLimit = 5'000'000;

// What a stop wrote.
struct Recording {
  std::string path;
  std::uint64_t event_count = 0;
  bool batch_dropped = false;   // a profile batch exceeded the event limit
  std::uint64_t lost_events = 0;  // events the receiver missed while it lagged
};

// The 15 categories a profile records without a list of its own.
std::vector<std::string> default_profiler_categories();

// Sends "Tracing.start" on the page session. Fail with "Tracing already
// active" / "Profiling/tracing already active" while a recording runs.
boost::asio::awaitable<Result<void>> trace_start(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                 TracingState& state);
boost::asio::awaitable<Result<void>> profiler_start(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                    TracingState& state,
                                                    std::optional<std::vector<std::string>> categories);

// Ends the recording, collects its events (30 s after the end's reply at
// most) and writes them to `path`, or to a new file in the default
// directory. Fail with "No tracing in progress" / "No profiling in
// progress" when idle, the time-out message (still active), the stream's,
// serialization's or write's message (idle).
boost::asio::awaitable<Result<Recording>> trace_stop(std::shared_ptr<cdp::CdpClient> client, std::string session_id,
                                                     TracingState& state, std::optional<std::string> path);
boost::asio::awaitable<Result<Recording>> profiler_stop(std::shared_ptr<cdp::CdpClient> client,
                                                        std::string session_id, TracingState& state,
                                                        std::optional<std::string> path);

// The whole text of an IO stream, read in 1 MiB requests.
boost::asio::awaitable<Result<std::string>> read_io_stream(std::shared_ptr<cdp::CdpClient> client,
                                                           std::string session_id, std::string handle);

// The trace events a stream's text holds: the `traceEvents` of one JSON
// value, or, when the text is not one value, of each line (a line without
// that array is one event; a line that does not parse is skipped).
void append_stream_events(std::string_view text, std::vector<json::Json>& events);

// ~/.corvane/tmp/traces (or <temp>/corvane/traces) and the profiles twin,
// where a stop without a path writes, each level created private and checked.
Result<std::filesystem::path> get_traces_dir();
Result<std::filesystem::path> get_profiles_dir();

}  // namespace corvane::tracing

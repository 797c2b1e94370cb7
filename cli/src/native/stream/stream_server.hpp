#pragma once
// The dashboard stream server's shared record: the client feed (JSON text
// messages every dashboard client forwards), the latest screencast frame, the
// binding to the engine's browser (protocol client, page session, tabs,
// viewport), a few flags and the signal that ends its tasks.
//
// Every part is locked on its own. Parts held together are taken in the
// order bound-client slot, session slot, viewport width, viewport height, and
// session slot before tab list.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cli/src/native/stream/stream_file.hpp"
#include "cli/src/runtime/broadcast.hpp"
#include "cli/src/runtime/locked.hpp"
#include "cli/src/runtime/notifier.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/runtime/watch.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {
class CdpClient;
}

namespace corvane::stream {

using Json = json::Json;

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t timestamp_ms();

// The dashboard's origin policy: no origin (a client that is not a
// browser), or the port's own: an http URL whose host is localhost,
// 127.0.0.1 or the IPv6 loopback and whose port is `port`. Pages of other
// loopback ports and file pages are refused.
bool is_allowed_origin(const std::optional<std::string_view>& origin, std::uint16_t port);

// Whether a request's Host header names this machine's loopback: localhost
// (any letter case), 127.0.0.1 or [::1], with or without a port. Servers on
// the loopback refuse any other Host, which keeps DNS-rebinding pages out.
bool is_loopback_host(std::string_view host);

// Screencast settings of the dashboard, read once at start.
struct ScreencastConfig {
  std::uint32_t quality = 80;                // 0 to 100
  std::optional<std::uint32_t> max_width;    // none: the viewport's
  std::optional<std::uint32_t> max_height;

  // CORVANE_STREAM_QUALITY, CORVANE_STREAM_MAX_WIDTH, CORVANE_STREAM_MAX_HEIGHT.
  static ScreencastConfig from_env();
};

// The time of the last dashboard input, with a notifier of its own. The
// engine state holds one and lends it to its stream server.
class IdleActivity {
 public:
  using Clock = std::chrono::steady_clock;

  IdleActivity() = default;
  IdleActivity(const IdleActivity&) = delete;
  IdleActivity& operator=(const IdleActivity&) = delete;

  // Records activity now and notifies once.
  static void mark(IdleActivity& idle);
  Clock::time_point last_activity() const;
  runtime::Notifier& notifier() { return notifier_; }

 private:
  mutable std::mutex mutex_;
  Clock::time_point last_ = Clock::now();
  runtime::Notifier notifier_;
};

// The newest screencast frame: its "frame" message serialised once and
// shared by every client.
struct StreamFrame {
  std::optional<std::uint64_t> seq;
  std::string message;
};
using SharedFrame = std::shared_ptr<const StreamFrame>;  // null: no frame

// What the event loop covers for the engine's event drain: while bound it
// forwards console messages and page errors itself, and it notes the last
// frame it acknowledged, so the drain sends each message once and
// acknowledges only the frames the loop did not.
class LoopCoverage {
 public:
  void set_forwarding(bool forwarding);
  bool forwarding() const;
  void note_ack(const std::optional<std::string>& session, std::int64_t frame);
  // The loop acknowledged this frame of that session, or a later one.
  bool acknowledged(const std::optional<std::string>& session, std::int64_t frame) const;

 private:
  mutable std::mutex mutex_;
  bool forwarding_ = false;
  std::optional<std::string> session_;
  std::optional<std::int64_t> frame_;
};

inline constexpr std::size_t kFeedCapacity = 64;
inline constexpr std::uint32_t kDefaultViewportWidth = 1280;
inline constexpr std::uint32_t kDefaultViewportHeight = 720;

using Feed = runtime::Broadcast<std::string>;
using FrameChannel = runtime::Watch<SharedFrame>;
// The protocol client bound by the engine; the engine state holds the same
// slot as its stream client slot.
using ClientSlot = std::shared_ptr<runtime::Locked<std::shared_ptr<cdp::CdpClient>>>;
using SessionSlot = std::shared_ptr<runtime::Locked<std::optional<std::string>>>;
template <class T>
using SharedGuarded = std::shared_ptr<runtime::Guarded<T>>;
template <class T>
using SharedLocked = std::shared_ptr<runtime::Locked<T>>;

// The parts of the record that its tasks share, each by its own handle.
struct StreamParts {
  std::shared_ptr<Feed> feed;
  std::shared_ptr<const ScreencastConfig> config;
  std::shared_ptr<FrameChannel> frames;
  SharedGuarded<std::uint64_t> client_count;
  ClientSlot client;
  SessionSlot session;
  std::shared_ptr<runtime::Notifier> wake;  // the event loop's wake-up
  std::shared_ptr<IdleActivity> idle;
  SharedGuarded<bool> screencasting;
  SharedGuarded<std::uint32_t> viewport_width;
  SharedGuarded<std::uint32_t> viewport_height;
  SharedLocked<Json> tabs;  // a JSON list
  SharedLocked<std::string> engine;
  SharedGuarded<bool> recording;
  std::shared_ptr<runtime::Watch<bool>> shutdown;
  std::shared_ptr<LoopCoverage> coverage;
};

// Dashboard messages, written compactly with their keys sorted.
std::string status_message(bool connected, bool screencasting, std::uint32_t width, std::uint32_t height,
                           std::string_view engine, bool recording);
std::string tabs_message(const Json& tabs);
std::string console_message(std::string_view level, std::string_view text, const Json& args);
std::string page_error_message(std::string_view text, std::optional<std::int64_t> line,
                               std::optional<std::int64_t> column);

class StreamServer {
 public:
  // A record with no task running, its viewport 1280 by 720 and engine
  // "chrome".
  StreamServer(std::string session_name, std::shared_ptr<IdleActivity> idle, ScreencastConfig config,
               std::uint16_t port = 0);
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;
  ~StreamServer();

  // Binds 127.0.0.1:`port` (0: a port the system picks; never another one),
  // builds the record with an empty bound-client slot and spawns its accept
  // loop and CDP event loop on `executor`. Fails with "Failed to bind stream
  // server: {}" or "Failed to get stream address: {}".
  static Result<std::shared_ptr<StreamServer>> start_without_client(const boost::asio::any_io_executor& executor,
                                                                    std::uint16_t port,
                                                                    std::shared_ptr<IdleActivity> idle,
                                                                    std::string session_name);

  // Spawns the CDP event loop; it ends with `shutdown`.
  void start_event_loop(const boost::asio::any_io_executor& executor);

  const StreamParts& parts() const { return parts_; }
  const std::string& session_name() const { return session_name_; }
  std::uint16_t port() const { return port_; }

  // Stores the page size; a new size drops the stored frame and wakes the
  // event loop, which restarts the screencast at that size.
  boost::asio::awaitable<void> set_viewport(std::uint32_t width, std::uint32_t height);
  boost::asio::awaitable<std::pair<std::uint32_t, std::uint32_t>> viewport();
  // Stores whether a recording runs and sends the status again.
  boost::asio::awaitable<void> set_recording(bool recording, std::string engine);
  // Stores the engine name and sends {"type": "status", ...}.
  boost::asio::awaitable<void> broadcast_status(bool connected, bool screencasting, std::uint32_t width,
                                                std::uint32_t height, std::string engine);
  boost::asio::awaitable<bool> is_screencasting();
  boost::asio::awaitable<void> set_screencasting(bool value);
  // Binds the page session for the screencast and remote input, keeps the
  // tab list, sends {"type": "tabs", ...} and wakes the event loop; a new
  // session drops the stored frame.
  boost::asio::awaitable<void> bind_cdp_session_and_broadcast_tabs(std::optional<std::string> session_id, Json tabs);

  // Whether a dashboard client reads the feed now: what is sent while none
  // does is seen by nobody, so the command and result messages can be left
  // unmade.
  bool has_feed_readers() const;
  // {"type": "command", action, id, params, timestamp}.
  void broadcast_command(std::string_view action, std::string_view id, const Json& params);
  // {"type": "result", action, data, duration_ms, id, success, timestamp}.
  void broadcast_result(std::string_view id, std::string_view action, bool success, const Json& data,
                        std::uint64_t duration_ms);
  // {"type": "console", args (when any), level, text, timestamp}.
  void broadcast_console(std::string_view level, std::string_view text, const Json& args);
  // {"type": "page_error", column, line, text, timestamp}.
  void broadcast_page_error(std::string_view text, std::optional<std::int64_t> line,
                            std::optional<std::int64_t> column);

  // Whether the event drain leaves console messages and page errors, and
  // this frame's acknowledgement, to the event loop.
  bool forwards_page_events() const { return parts_.coverage->forwarding(); }
  bool acknowledged_frame(const std::optional<std::string>& session, std::int64_t frame) const {
    return parts_.coverage->acknowledged(session, frame);
  }

  // Signals the tasks to end and waits for them; a second call returns at once.
  boost::asio::awaitable<void> shutdown();

  // Writes the files through which dashboards find the server; they are
  // withdrawn when the record goes, or by `withdraw` (once).
  Result<void> announce();
  Result<void> withdraw();

 private:
  using TaskSlot = SharedGuarded<std::optional<runtime::TaskHandle>>;

  std::string session_name_;
  StreamParts parts_;
  TaskSlot accept_task_;
  TaskSlot event_loop_task_;
  std::uint16_t port_;
  std::optional<StreamAnnouncement> announcement_;
};

}  // namespace corvane::stream

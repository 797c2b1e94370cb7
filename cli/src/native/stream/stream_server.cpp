/*
 * Runs a session's stream server: it binds a loopback port, then spawns one task that accepts
 * connections and one that runs the CDP event loop. The server and both tasks share their state
 * through a bundle of shared pointers. Methods that change this state do so under its locks, then
 * publish JSON on the feed, wake a waiting task, or both. The free functions parse settings, check
 * hosts and origins and build messages. To stop, one watch is set to true; shutdown() also waits
 * for both tasks, which the destructor cannot do.
 */
#include "cli/src/native/stream/stream_server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "cli/src/native/stream/cdp_loop.hpp"
#include "cli/src/native/stream/routing.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::stream {

using boost::asio::awaitable;

namespace {

// A decimal with one optional leading sign ('-' only when `negative_ok`);
// nothing for a lone sign, other characters or overflow.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool negative_ok) {
  // std::from_chars takes no '+', so it is removed by hand, and a second sign must then be refused
  // here: "+42" gives 42, while "+-5" and "++5" give nothing.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (text.front() == '-' && (plus || !negative_ok))) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that does not fit, so the end has to be checked as well:
  // "12px" would otherwise pass as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> env_dimension(const char* name) {
  auto value = env::get(name);
  if (!value) return std::nullopt;
  auto number = parse_decimal<std::uint64_t>(util::trim(*value), false);
  // Checked at 64 bits, before the narrowing. "1280" gives 1280; "0" and "2147483648" count as not
  // set.
  if (!number || *number < 1 || *number > 2147483647u) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// ":" followed by 1 to 5 digits.
bool is_port_suffix(std::string_view text) {
  // The size includes the colon, so ":8080" has 5 characters. Only the shape is checked, not the
  // value of the number.
  if (text.size() < 2 || text.size() > 6 || text.front() != ':') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void send(Feed& feed, Json message) { feed.send(json::dump(message)); }

awaitable<void> join_task(runtime::Guarded<std::optional<runtime::TaskHandle>>& slot) {
  // The guard lives until the function returns, so it is held during the join. A second caller
  // waits for the lock until the task has ended, then finds the slot empty and returns.
  auto locking = slot.lock.lock();
  auto guard = co_await std::move(locking);
  if (!slot.value) co_return;
  runtime::TaskHandle task = std::move(*slot.value);
  // A moved-from optional still holds a value; without the reset the next caller would join an
  // emptied handle.
  slot.value.reset();
  try {
    co_await task.join();
  } catch (const std::exception&) {
    // How the task ended does not matter.
  }
}

}  // namespace

std::uint64_t timestamp_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, where the cast to unsigned would give a huge number.
  if (since.count() < 0) return 0;
  // Whole seconds and the rest are converted apart, the rest rounded down: 12.3459 s becomes 12 *
  // 1000 + 345 = 12345.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

bool is_allowed_origin(const std::optional<std::string_view>& origin, std::uint16_t port) {
  // Browsers send an Origin with a WebSocket handshake; other clients often send none, and they
  // are let in.
  if (!origin) return true;
  auto parsed = url::parse(*origin);
  if (!parsed || parsed->scheme != "http") return false;
  const std::string host = parsed->host.value_or("");
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  return loopback && parsed->port.value_or(80) == port;
}

bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  // An IPv6 address has colons of its own, so the bracketed part is cut off before a port is
  // looked for: "[::1]:8080" splits into "[::1]" and ":8080".
  if (name.starts_with('[')) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!rest.empty() && !is_port_suffix(rest)) return false;
    return name == "[::1]";
  }
  // Everything from the first colon on must be a port. A bare "::1" fails here, since its suffix
  // is the whole text and its second character is no digit.
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    if (!is_port_suffix(name.substr(colon))) return false;
    name = name.substr(0, colon);
  }
  // The whole name must match, so "localhost.example.com" is refused.
  return name == "127.0.0.1" || util::ascii_iequals(name, "localhost");
}

ScreencastConfig ScreencastConfig::from_env() {
  ScreencastConfig config;
  // Numbers out of range are clamped: "-5" gives 0 and "250" gives 100. Text that is no number, or
  // one too large for 32 bits, keeps the default.
  if (auto quality = env::get("CORVANE_STREAM_QUALITY"))
    if (auto number = parse_decimal<std::int32_t>(util::trim(*quality), true))
      config.quality = static_cast<std::uint32_t>(std::clamp(*number, 0, 100));
  config.max_width = env_dimension("CORVANE_STREAM_MAX_WIDTH");
  config.max_height = env_dimension("CORVANE_STREAM_MAX_HEIGHT");
  return config;
}

void IdleActivity::mark(IdleActivity& idle) {
  {
    // The time is stored before the notification, so a woken waiter reads the new one, and the
    // lock is released first, so the waiter need not wait for this call.
    std::lock_guard lock(idle.mutex_);
    idle.last_ = Clock::now();
  }
  idle.notifier_.notify_one();
}

IdleActivity::Clock::time_point IdleActivity::last_activity() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void LoopCoverage::set_forwarding(bool forwarding) {
  std::lock_guard lock(mutex_);
  forwarding_ = forwarding;
}

bool LoopCoverage::forwarding() const {
  std::lock_guard lock(mutex_);
  return forwarding_;
}

void LoopCoverage::note_ack(const std::optional<std::string>& session, std::int64_t frame) {
  // Session and frame change under one lock, so a frame number is never compared against another
  // session's acknowledgement.
  std::lock_guard lock(mutex_);
  session_ = session;
  frame_ = frame;
}

bool LoopCoverage::acknowledged(const std::optional<std::string>& session, std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  // An acknowledgement covers the earlier frames of its session too: after frame 7, frames 5 and 7
  // are acknowledged and 8 is not. While `frame_` is empty, nothing is.
  return frame_ && session_ == session && frame <= *frame_;
}

std::string status_message(bool connected, bool screencasting, std::uint32_t width, std::uint32_t height,
                           std::string_view engine, bool recording) {
  return json::dump(Json{{"type", "status"},
                         {"connected", connected},
                         {"screencasting", screencasting},
                         {"viewportWidth", width},
                         {"viewportHeight", height},
                         {"engine", engine},
                         {"recording", recording}});
}

std::string tabs_message(const Json& tabs) {
  return json::dump(Json{{"type", "tabs"}, {"tabs", tabs}, {"timestamp", timestamp_ms()}});
}

std::string console_message(std::string_view level, std::string_view text, const Json& args) {
  Json message{{"type", "console"}, {"level", level}, {"text", text}, {"timestamp", timestamp_ms()}};
  // Readers must expect "args" to be absent: an empty list, or a value that is no array, is left
  // out.
  if (args.is_array() && !args.empty()) message["args"] = args;
  return json::dump(message);
}

std::string page_error_message(std::string_view text, std::optional<std::int64_t> line,
                               std::optional<std::int64_t> column) {
  // Unlike the console's "args", a missing line or column is sent as null, so both keys are always
  // there.
  return json::dump(Json{{"type", "page_error"},
                         {"text", text},
                         {"line", line ? Json(*line) : Json(nullptr)},
                         {"column", column ? Json(*column) : Json(nullptr)},
                         {"timestamp", timestamp_ms()}});
}

StreamServer::StreamServer(std::string session_name, std::shared_ptr<IdleActivity> idle, ScreencastConfig config,
                           std::uint16_t port)
    : session_name_(std::move(session_name)),
      parts_{.feed = std::make_shared<Feed>(kFeedCapacity),
             .config = std::make_shared<const ScreencastConfig>(config),
             .frames = std::make_shared<FrameChannel>(nullptr),
             .client_count = std::make_shared<runtime::Guarded<std::uint64_t>>(),
             .client = std::make_shared<runtime::Locked<std::shared_ptr<cdp::CdpClient>>>(),
             .session = std::make_shared<runtime::Locked<std::optional<std::string>>>(),
             .wake = std::make_shared<runtime::Notifier>(),
             .idle = std::move(idle),
             .screencasting = std::make_shared<runtime::Guarded<bool>>(),
             .viewport_width = std::make_shared<runtime::Guarded<std::uint32_t>>(),
             .viewport_height = std::make_shared<runtime::Guarded<std::uint32_t>>(),
             .tabs = std::make_shared<runtime::Locked<Json>>(),
             .engine = std::make_shared<runtime::Locked<std::string>>(),
             .recording = std::make_shared<runtime::Guarded<bool>>(),
             .shutdown = std::make_shared<runtime::Watch<bool>>(false),
             .coverage = std::make_shared<LoopCoverage>()},
      accept_task_(std::make_shared<runtime::Guarded<std::optional<runtime::TaskHandle>>>()),
      event_loop_task_(std::make_shared<runtime::Guarded<std::optional<runtime::TaskHandle>>>()),
      port_(port) {
  // Set without the locks, since no task has been given these parts yet.
  parts_.viewport_width->value = kDefaultViewportWidth;
  parts_.viewport_height->value = kDefaultViewportHeight;
  parts_.tabs->value = Json::array();
  parts_.engine->value = "chrome";
}

// A destructor cannot await the tasks, so it only signals them. They may run on for a while, which
// is why the state they use is held by shared pointers and not by the server itself.
StreamServer::~StreamServer() { parts_.shutdown->send(true); }

Result<std::shared_ptr<StreamServer>> StreamServer::start_without_client(const boost::asio::any_io_executor& executor,
                                                                         std::uint16_t port,
                                                                         std::shared_ptr<IdleActivity> idle,
                                                                         std::string session_name) {
  namespace ip = boost::asio::ip;
  // Each step runs only if the ones before it succeeded, so `error` still holds the first failure
  // when it is reported.
  ip::tcp::acceptor listener(executor);
  boost::system::error_code error;
  const ip::tcp::endpoint endpoint(ip::make_address_v4("127.0.0.1"), port);
  listener.open(endpoint.protocol(), error);
  // Lets a restarted server bind a fixed port again while old connections on it linger in
  // TIME_WAIT.
  if (!error) listener.set_option(ip::tcp::acceptor::reuse_address(true), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(ip::tcp::socket::max_listen_connections, error);
  if (error) return fail(fmt::format("Failed to bind stream server: {}", error.message()));
  // With port 0 the system picks a free one, so the real number has to be read back; it is the one
  // the server keeps and announces.
  const ip::tcp::endpoint local = listener.local_endpoint(error);
  if (error) return fail(fmt::format("Failed to get stream address: {}", error.message()));

  auto server = std::make_shared<StreamServer>(session_name, std::move(idle), ScreencastConfig::from_env(),
                                               local.port());
  // The task holds the parts but not the server. Holding the server would keep it alive, and its
  // destructor, which gives the stop signal, would never run.
  server->accept_task_->value =
      runtime::spawn(executor, accept_loop(std::move(listener), server->parts_, std::move(session_name)));
  server->start_event_loop(executor);
  return server;
}

void StreamServer::start_event_loop(const boost::asio::any_io_executor& executor) {
  event_loop_task_->value = runtime::spawn(executor, cdp_event_loop(parts_));
}

awaitable<void> StreamServer::set_viewport(std::uint32_t width, std::uint32_t height) {
  {
    // Both locks are held while the pair is compared and changed. Code that needs both at once
    // must take the width first as well, or the two could deadlock.
    auto locking_width = parts_.viewport_width->lock.lock();
    auto width_guard = co_await std::move(locking_width);
    auto locking_height = parts_.viewport_height->lock.lock();
    auto height_guard = co_await std::move(locking_height);
    // An unchanged size returns here: the stored frame stays and nothing is woken.
    if (parts_.viewport_width->value == width && parts_.viewport_height->value == height) co_return;
    parts_.viewport_width->value = width;
    parts_.viewport_height->value = height;
    parts_.frames->send(nullptr);  // the stored frame has the old size
    width_guard.unlock();
  }
  // Sent after both locks are released, so the woken task does not run into them.
  parts_.wake->notify_one();
}

awaitable<std::pair<std::uint32_t, std::uint32_t>> StreamServer::viewport() {
  std::uint32_t width = co_await runtime::read_value(*parts_.viewport_width);
  std::uint32_t height = co_await runtime::read_value(*parts_.viewport_height);
  co_return std::pair{width, height};
}

awaitable<void> StreamServer::set_recording(bool recording, std::string engine) {
  // Stored before the broadcast, because broadcast_status takes no recording argument and reads
  // the shared value itself.
  co_await runtime::store_value(*parts_.recording, recording);
  const bool connected = co_await runtime::read_value(*parts_.client) != nullptr;
  bool screencasting = co_await runtime::read_value(*parts_.screencasting);
  auto [width, height] = co_await viewport();
  auto broadcasting = broadcast_status(connected, screencasting, width, height, std::move(engine));
  co_await std::move(broadcasting);
}

awaitable<void> StreamServer::broadcast_status(bool connected, bool screencasting, std::uint32_t width,
                                               std::uint32_t height, std::string engine) {
  // Kept as well as sent: HTTP requests are answered with this same shared value in their context.
  // It is passed without a move because the message below needs it again.
  auto storing = runtime::store_value(*parts_.engine, engine);
  co_await std::move(storing);
  bool recording = co_await runtime::read_value(*parts_.recording);
  parts_.feed->send(status_message(connected, screencasting, width, height, engine, recording));
}

awaitable<bool> StreamServer::is_screencasting() { co_return co_await runtime::read_value(*parts_.screencasting); }

awaitable<void> StreamServer::set_screencasting(bool value) { co_await runtime::store_value(*parts_.screencasting, value); }

awaitable<void> StreamServer::bind_cdp_session_and_broadcast_tabs(std::optional<std::string> session_id, Json tabs) {
  {
    // The session lock is taken first, then the tabs lock, and both are held until the sends are
    // done. So tab lists enter the feed in the order they were stored, and a reader holding both
    // locks never sees a new session with old tabs.
    auto locking_session = parts_.session->lock.write();
    auto session_guard = co_await std::move(locking_session);
    // Compared before the move below empties `session_id`.
    const bool changed = parts_.session->value != session_id;
    parts_.session->value = std::move(session_id);
    auto locking_tabs = parts_.tabs->lock.write();
    auto tabs_guard = co_await std::move(locking_tabs);
    parts_.tabs->value = tabs;
    // The stored frame shows the previous session; with the same session it is still good and
    // stays.
    if (changed) parts_.frames->send(nullptr);
    parts_.feed->send(tabs_message(tabs));
  }
  parts_.wake->notify_one();
}

bool StreamServer::has_feed_readers() const { return parts_.feed->receiver_count() > 0; }

void StreamServer::broadcast_command(std::string_view action, std::string_view id, const Json& params) {
  send(*parts_.feed,
       Json{{"type", "command"}, {"action", action}, {"id", id}, {"params", params}, {"timestamp", timestamp_ms()}});
}

void StreamServer::broadcast_result(std::string_view id, std::string_view action, bool success, const Json& data,
                                    std::uint64_t duration_ms) {
  send(*parts_.feed, Json{{"type", "result"},
                          {"id", id},
                          {"action", action},
                          {"success", success},
                          {"data", data},
                          {"duration_ms", duration_ms},
                          {"timestamp", timestamp_ms()}});
}

void StreamServer::broadcast_console(std::string_view level, std::string_view text, const Json& args) {
  parts_.feed->send(console_message(level, text, args));
}

void StreamServer::broadcast_page_error(std::string_view text, std::optional<std::int64_t> line,
                                        std::optional<std::int64_t> column) {
  parts_.feed->send(page_error_message(text, line, column));
}

Result<void> StreamServer::announce() {
  // If this fails, the record has already cleaned up after itself. On success the server owns it,
  // so destroying the server withdraws the files too.
  auto announced = StreamAnnouncement::announce(session_name_, port_);
  if (!announced) return fail(std::move(announced.error()));
  announcement_.emplace(std::move(*announced));
  return {};
}

Result<void> StreamServer::withdraw() {
  // A server that was never announced has nothing to remove, which counts as success.
  if (!announcement_) return {};
  return announcement_->withdraw();
}

awaitable<void> StreamServer::shutdown() {
  // The signal must come before the joins, or they would wait for an accept loop that has no
  // reason to end. Repeating the call is harmless, as the slots are then empty.
  parts_.shutdown->send(true);
  co_await join_task(*accept_task_);
  co_await join_task(*event_loop_task_);
}

}  // namespace corvane::stream

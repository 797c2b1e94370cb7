/*
 * Serves one dashboard client over a WebSocket, from the HTTP upgrade to the close. After the
 * origin check, a reader coroutine takes the client's JSON messages while a writer sends status,
 * tabs, feed messages and screencast frames. The two meet in a mutex-guarded record with one
 * wake-up: the reader leaves acknowledgements and settings there, and the writer collects them at
 * the start of each pass. Input events skip the writer and go to the bound protocol client. A hub
 * shared by a server's clients wakes every writer, which then polls its own receivers and sends a
 * frame only when its pacing allows.
 */
#include "cli/src/native/stream/websocket.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/runtime/task.hpp"

namespace corvane::stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using Ws = websocket::stream<tcp::socket>;
using SharedWs = std::shared_ptr<Ws>;
// Bounds the wait in close() and is also given to the stream as its handshake timeout.
constexpr auto kCloseLimit = 1s;
// A write the client does not take within this long ends it; so does a
// client that sends nothing, not even a pong to the pings sent after half
// of the idle limit.
constexpr auto kWriteLimit = 10s;
constexpr auto kIdleLimit = 60s;

using json::member;

// Gives none for a missing value, a fraction or a string. The unsigned case is tested apart
// because 9223372036854775808 would turn negative when cast, so it gives none as well.
std::optional<std::int64_t> integer_of(const Json& message, std::string_view key) {
  const Json* value = member(message, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > std::uint64_t(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value->get<std::int64_t>();
}

// A missing or non-numeric value reads as 0.0, so an input event goes out with all its coordinates
// even when the client left some out.
double number_of(const Json& message, std::string_view key) {
  const Json* value = member(message, key);
  return value && value->is_number() ? value->get<double>() : 0.0;
}

std::string text_or(const Json& message, std::string_view key, std::string_view fallback) {
  const std::string* value = json::text_member(message, key);
  return value ? *value : std::string(fallback);
}


// The shared socket of one client: the handler writes, the reader reads, both
// on the handler's strand.
struct Connection {
  Ws ws;
  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
};

// Sends one text message; a write that is not done within kWriteLimit
// closes the connection, which fails it.
awaitable<bool> send_text(const std::shared_ptr<Connection>& connection, const std::string& text) {
  // The timer is local to this coroutine: when the write completes first, destroying the timer
  // cancels the wait and the handler returns at its error check.
  asio::steady_timer limit(co_await asio::this_coro::executor, kWriteLimit);
  // The handler holds only a weak pointer, so a wait that is still queued does not keep a finished
  // connection alive.
  limit.async_wait([weak = std::weak_ptr<Connection>(connection)](const boost::system::error_code& error) {
    if (error) return;
    if (auto alive = weak.lock()) {
      beast::error_code ignored;
      alive->ws.next_layer().close(ignored);
    }
  });
  connection->ws.text(true);
  // The buffer refers to the caller's text without copying it, so the text must stay alive until
  // this coroutine completes.
  auto [error, written] =
      co_await connection->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

// Gives true once the deadline is reached and false when the wait is cancelled, as happens when it
// loses a race against another operation.
awaitable<bool> wait_until(SteadyTime deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

// What the reader, the deadline timer and the server-wide watchers hand to
// one client's writer, which has a single wake-up for all of them.
struct ClientSignals {
  runtime::Notifier wake;
  // Guards the fields below it. The wake-up stays outside the lock: a field is set under the mutex
  // first, then the writer is notified, so the woken writer finds the change.
  std::mutex mutex;
  ClientConfig config;
  bool config_published = false;
  // The highest sequence number acknowledged so far. It stays after the writer has taken it; only
  // ack_raised is cleared.
  std::uint64_t ack = 0;
  bool ack_raised = false;
  bool reader_ended = false;

  ClientConfig current_config() {
    std::lock_guard lock(mutex);
    return config;
  }
};

// Per stream server while it has clients: one watcher each on the feed, the
// latest-frame channel and the shutdown signal, which wake every client's
// writer. Each writer then reads its own feed and frame receivers without
// waiting, so a message or frame costs one wake-up per client.
class ClientHub {
  // Kept apart from the hub so that the watcher tasks can own it without owning the hub; otherwise
  // the registry's weak entry would never expire.
  struct Core {
    std::mutex mutex;
    std::vector<std::shared_ptr<ClientSignals>> clients;
    std::atomic<bool> frames_closed{false};
    std::atomic<bool> shutdown{false};

    void wake_all() {
      std::lock_guard lock(mutex);
      for (const auto& client : clients) client->wake.notify_one();
    }
  };

 public:
  // The hub of the server these parts belong to, made by its first client.
  static std::shared_ptr<ClientHub> of(const StreamParts& parts, const asio::any_io_executor& executor) {
    static std::mutex registry_mutex;
    static std::unordered_map<const void*, std::weak_ptr<ClientHub>> registry;
    // Held until the new hub is entered, so two clients arriving together cannot make two hubs for
    // one server.
    std::lock_guard lock(registry_mutex);
    // Drops the entries of hubs that are gone, so the map does not grow with each server that has
    // come and gone.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    // Copies of StreamParts share one frame channel, so its address identifies the server
    // whichever copy a client brings.
    std::weak_ptr<ClientHub>& entry = registry[parts.frames.get()];
    if (auto hub = entry.lock()) return hub;
    // The watchers serve later clients too and can outlast the one that made the hub, so they are
    // spawned on the base executor and not on the executor passed in.
    auto hub = std::make_shared<ClientHub>(parts, runtime::base_executor(executor));
    entry = hub;
    return hub;
  }

  ClientHub(const StreamParts& parts, const asio::any_io_executor& executor) : core_(std::make_shared<Core>()) {
    feed_watch_ = runtime::spawn(executor, watch_feed(core_, parts.feed->subscribe()));
    frame_watch_ = runtime::spawn(executor, watch_frames(core_, parts.frames->subscribe()));
    shutdown_watch_ = runtime::spawn(executor, watch_shutdown(core_, parts.shutdown->subscribe()));
  }

  void join(std::shared_ptr<ClientSignals> client) {
    std::lock_guard lock(core_->mutex);
    core_->clients.push_back(std::move(client));
  }
  // Compares by address. The handler's destructor calls this; without it the list would keep the
  // signals of clients that have left.
  void leave(const ClientSignals* client) {
    std::lock_guard lock(core_->mutex);
    std::erase_if(core_->clients, [client](const auto& c) { return c.get() == client; });
  }
  // The latest-frame channel's sender is gone.
  bool frames_closed() const { return core_->frames_closed.load(); }
  // The shutdown signal turned true or its sender is gone.
  bool shutdown() const { return core_->shutdown.load(); }

 private:
  static awaitable<void> watch_feed(std::shared_ptr<Core> core, Feed::Receiver feed) {
    for (;;) {
      // The message itself is dropped here, since each writer reads it from its own receiver. Lag
      // only causes another wake-up, and a closed feed wakes the writers once more before the
      // watcher ends, so that they see the closing themselves.
      Feed::Received received = co_await feed.receive();
      core->wake_all();
      if (!received && received.error().closed()) co_return;
    }
  }
  static awaitable<void> watch_frames(std::shared_ptr<Core> core, FrameChannel::Receiver frames) {
    for (;;) {
      const bool changed = co_await frames.changed();
      // Stored before the wake-up, so a writer woken by it already reads the flag as true.
      if (!changed) core->frames_closed = true;
      core->wake_all();
      if (!changed) co_return;
    }
  }
  static awaitable<void> watch_shutdown(std::shared_ptr<Core> core, runtime::Watch<bool>::Receiver shutdown) {
    for (;;) {
      const bool changed = co_await shutdown.changed();
      // A change that leaves the value false is passed over, and the loop waits for the next one.
      if (!changed || *shutdown.borrow()) {
        core->shutdown = true;
        core->wake_all();
        co_return;
      }
    }
  }

  std::shared_ptr<Core> core_;
  runtime::TaskHandle feed_watch_;
  runtime::TaskHandle frame_watch_;
  runtime::TaskHandle shutdown_watch_;
};

// Writes the refusal: status 403 with the body "Origin not allowed".
awaitable<void> refuse(Ws& ws, unsigned version) {
  http::response<http::string_body> answer{http::status::forbidden, version};
  answer.body() = "Origin not allowed";
  // Sets the Content-Length from the body, so the client knows where the answer ends.
  answer.prepare_payload();
  (void)co_await http::async_write(ws.next_layer(), answer, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

// `received` holds the bytes the caller has already taken from the socket. They are put in the
// buffer first and the HTTP read continues behind them; without them the parser would start in the
// middle of the request.
awaitable<Result<void>> handshake(Ws& ws, const std::string& received) {
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
  http::request<http::string_body> request;
  auto [read_error, read] =
      co_await http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(asio::use_awaitable));
  if (read_error) co_return fail(read_error.message());
  std::optional<std::string_view> origin;
  if (auto found = request.find(http::field::origin); found != request.end())
    origin = std::string_view(found->value().data(), found->value().size());
  beast::error_code no_address;
  // The origin is held against the port this socket was accepted on. If the address cannot be read
  // there is no port to compare with, and the client is refused.
  const std::uint16_t port = ws.next_layer().local_endpoint(no_address).port();
  if (no_address || !origin_passes(origin, port)) {
    auto refusing = refuse(ws, request.version());
    co_await std::move(refusing);
    co_return fail("Origin not allowed");
  }
  auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return fail(accept_error.message());
  co_return Result<void>{};
}

// Hands one input event to the bound protocol client without waiting for
// its reply; dropped when no client is bound.
awaitable<void> forward_input(const StreamParts& parts, std::string_view type, const Json& message) {
  // The client slot is taken before the session slot, as the record's lock order demands. Both
  // guards last until the command has been handed over, so the session cannot be rebound between
  // reading it and sending.
  auto locking_client = parts.client->lock.read();
  auto client_guard = co_await std::move(locking_client);
  const std::shared_ptr<cdp::CdpClient> client = parts.client->value;
  if (!client) co_return;
  // Reached only with a client bound, so input that is dropped does not count as activity.
  IdleActivity::mark(*parts.idle);
  auto locking_session = parts.session->lock.read();
  auto session_guard = co_await std::move(locking_session);
  std::optional<std::string> session = parts.session->value;
  // An empty session name is treated like none, and the command is sent without a session.
  if (session && session->empty()) session.reset();
  std::string method;
  Json params;
  if (type == "input_mouse") {
    method = "Input.dispatchMouseEvent";
    params = mouse_params(message);
  } else if (type == "input_keyboard") {
    method = "Input.dispatchKeyEvent";
    params = keyboard_params(message);
  } else {
    // The reader passes only the three input types, so what is left here is input_touch.
    method = "Input.dispatchTouchEvent";
    params = touch_params(message);
  }
  auto sending = client->send_command_no_wait(std::move(method), std::move(params), std::move(session));
  (void)co_await std::move(sending);
}

// Tells the writer that the reader has ended, however it ends.
struct ReaderEnd {
  std::shared_ptr<ClientSignals> signals;
  ~ReaderEnd() {
    {
      // The inner block releases the mutex before the notification, so the woken writer does not
      // run into a lock still held here.
      std::lock_guard lock(signals->mutex);
      signals->reader_ended = true;
    }
    signals->wake.notify_one();
  }
};

awaitable<void> reader_loop(std::shared_ptr<Connection> connection, StreamParts parts,
                            std::shared_ptr<ClientSignals> signals) {
  // As a local of the coroutine it is destroyed on every return, and also when the task is dropped
  // while waiting in a read.
  ReaderEnd end{signals};
  beast::flat_buffer buffer;
  for (;;) {
    // A read appends to the buffer. Without this the next message would be parsed together with
    // the one before it.
    buffer.clear();
    auto [error, read] = co_await connection->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // end of stream, a read error or a close frame
    if (!connection->ws.got_text()) continue;
    const auto data = buffer.cdata();
    auto parsed = json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
    // Text that is not a JSON object is skipped and the connection stays open.
    if (!parsed || !parsed->is_object()) continue;
    const Json& message = *parsed;
    const std::string type = text_or(message, "type", "");
    if (type == "ack") {
      const std::optional<std::uint64_t> seq = parse_ack_seq(message);
      bool raised = false;
      if (seq) {
        std::lock_guard lock(signals->mutex);
        // Only a higher number counts. After an ack of 5, a late 3 changes nothing and does not
        // wake the writer.
        if (*seq > signals->ack) {
          signals->ack = *seq;
          signals->ack_raised = raised = true;
        }
      }
      if (raised) signals->wake.notify_one();
    } else if (type == "config") {
      bool published = false;
      {
        // The new settings are built from the current ones under the same lock that stores them,
        // so no change in between is lost.
        std::lock_guard lock(signals->mutex);
        if (auto next = apply_config(signals->config, message)) {
          signals->config = *next;
          signals->config_published = published = true;
        }
      }
      if (published) signals->wake.notify_one();
    } else if (type == "input_mouse" || type == "input_keyboard" || type == "input_touch") {
      // Waiting for the hand-over before the next read keeps input events in the order in which
      // the client sent them.
      auto forwarding = forward_input(parts, type, message);
      co_await std::move(forwarding);
    }
  }
}

// The frame-delivery state of one client.
struct Pace {
  // None until a frame has been sent in full.
  std::optional<SteadyTime> last_sent;
  // The sequence number whose acknowledgement holds back the next frame; none when nothing is held
  // back.
  std::optional<std::uint64_t> awaited;
  // The frame channel has changed since the last frame was taken from it.
  bool pending = false;
  SteadyTime deadline;
};

// What the reader handed over since the writer last looked.
struct Handed {
  bool reader_ended = false;
  std::optional<ClientConfig> config;  // published since
  std::optional<std::uint64_t> ack;    // raised since
};

// The writer's side of one client. Building it subscribes to the channels and joins the hub, run()
// carries the client to its end, and the destructor leaves the hub.
class ClientHandler {
 public:
  ClientHandler(std::shared_ptr<Connection> connection, Feed::Receiver feed, ClientConfig config, StreamParts parts,
                const asio::any_io_executor& executor)
      : connection_(std::move(connection)),
        feed_(std::move(feed)),
        parts_(std::move(parts)),
        shutdown_(parts_.shutdown->subscribe()),
        frames_(parts_.frames->subscribe()),
        signals_(std::make_shared<ClientSignals>()),
        hub_(ClientHub::of(parts_, executor)),
        timer_(executor) {
    signals_->config = config;
    // Frames and a shutdown that come before this wake nobody here, but the receivers already
    // exist and deliver() polls them before its first wait.
    hub_->join(signals_);
  }
  ~ClientHandler() { hub_->leave(signals_.get()); }

  awaitable<void> run() {
    {
      auto counting = parts_.client_count->lock.lock();
      auto guard = co_await std::move(counting);
      ++parts_.client_count->value;
    }
    auto executor = co_await asio::this_coro::executor;
    // The reader gets its own copies of the shared handles and starts before the greeting, so an
    // acknowledgement or setting sent meanwhile is already taken in.
    auto reading = reader_loop(connection_, parts_, signals_);
    // On the handler's strand, so reads and writes never overlap in time.
    reader_ = runtime::spawn(executor, std::move(reading));

    auto greeting = greet();
    co_await std::move(greeting);
    parts_.wake->notify_one();
    // If the greeting sent a frame at time t with a limit of 10 frames per second, the next is due
    // at t + 100 ms; if it sent none, a frame is due at once.
    pace_.deadline =
        deadline_from(pace_.last_sent, signals_->current_config().max_fps, std::chrono::steady_clock::now());

    auto delivering = deliver();
    co_await std::move(delivering);

    // The reader may still be waiting in a read when the writer ends. Its handle is let go before
    // the client is counted out.
    reader_ = AbortOnDrop();
    {
      auto counting = parts_.client_count->lock.lock();
      auto guard = co_await std::move(counting);
      // The count is unsigned, so going below zero would wrap to a huge number of clients.
      if (parts_.client_count->value > 0) --parts_.client_count->value;
    }
    parts_.wake->notify_one();
  }

 private:
  Ws& ws() { return connection_->ws; }

  // Status, tabs (when any) and the latest frame; failed sends are ignored.
  // The messages are built under the locks and sent after they are
  // released, so a slow client holds up no command.
  awaitable<void> greet() {
    std::string status;
    std::optional<std::string> tabs;
    {
      // This guard spans the whole snapshot, so the connected flag still holds when the other
      // values are read. The viewport width is read before the height, as the lock order demands.
      auto locking_client = parts_.client->lock.read();
      auto client_guard = co_await std::move(locking_client);
      const bool connected = parts_.client->value != nullptr;
      const bool screencasting = co_await runtime::read_value(*parts_.screencasting);
      const std::uint32_t width = co_await runtime::read_value(*parts_.viewport_width);
      const std::uint32_t height = co_await runtime::read_value(*parts_.viewport_height);
      const std::string engine = co_await runtime::read_value(*parts_.engine);
      const bool recording = co_await runtime::read_value(*parts_.recording);
      status = status_message(connected, screencasting, width, height, engine, recording);
      auto locking_tabs = parts_.tabs->lock.read();
      auto tabs_guard = co_await std::move(locking_tabs);
      if (parts_.tabs->value.is_array() && !parts_.tabs->value.empty()) tabs = tabs_message(parts_.tabs->value);
    }
    auto sending_status = send_text(connection_, status);
    (void)co_await std::move(sending_status);
    if (tabs) {
      auto sending_tabs = send_text(connection_, *tabs);
      (void)co_await std::move(sending_tabs);
    }
    // Marks the frame as seen, so deliver() sends only newer ones and does not repeat this one.
    SharedFrame frame = *frames_.borrow_and_update();
    if (!frame) co_return;
    auto sending = send_text(connection_, frame->message);
    const bool sent = co_await std::move(sending);
    if (sent) {
      pace_.last_sent = std::chrono::steady_clock::now();
      // An acknowledgement that came in during the send is not lost: it stays raised until the
      // first pass of deliver() compares it with this number.
      if (signals_->current_config().pacing == Pacing::ack) pace_.awaited = frame->seq;
    }
  }

  Handed take_handed() {
    Handed handed;
    std::lock_guard lock(signals_->mutex);
    handed.reader_ended = signals_->reader_ended;
    // Reading and clearing the flag together hands over each change once. Acks of 4 and 5 between
    // two passes arrive as a single 5.
    if (std::exchange(signals_->config_published, false)) handed.config = signals_->config;
    if (std::exchange(signals_->ack_raised, false)) handed.ack = signals_->ack;
    return handed;
  }

  // One pass per wake-up: everything that is due is done, then the writer
  // waits again. A wake-up given while it works is kept for the next wait.
  awaitable<void> deliver() {
    for (;;) {
      // The own receiver is asked as well because the hub's flag is set only once its watcher has
      // run.
      if (hub_->shutdown() || *shutdown_.borrow()) {
        auto closing = close();
        co_await std::move(closing);
        co_return;
      }
      const Handed handed = take_handed();
      if (handed.reader_ended) co_return;
      if (handed.config) {
        // A new rate applies to the frame already waiting: going from 1 to 10 frames per second
        // moves its time from 1 s to 100 ms after the last one.
        pace_.deadline = deadline_from(pace_.last_sent, handed.config->max_fps, std::chrono::steady_clock::now());
        // A client that switched to push may send no more acknowledgements, so waiting on for one
        // would stop its frames.
        if (handed.config->pacing == Pacing::push) pace_.awaited.reset();
      }
      // An acknowledgement covers earlier frames too: 9 releases a wait for 7.
      if (handed.ack && pace_.awaited && *handed.ack >= *pace_.awaited) pace_.awaited.reset();

      // Empties the feed before looking at frames, so queued messages do not wait behind a large
      // frame.
      for (;;) {
        Feed::Received message = feed_.try_receive();
        if (message) {
          // Shared with every client, never copied.
          auto sending = send_text(connection_, **message);
          const bool sent = co_await std::move(sending);
          if (!sent) co_return;
        } else if (message.error().closed()) {
          co_return;
        } else if (message.error().empty()) {
          break;
        }  // lagged: the lost messages are skipped
      }

      // The closed channel is looked at only when no frame is pending, so a last frame still goes
      // out before the client ends.
      if (!pace_.pending) {
        if (frames_.has_changed()) pace_.pending = true;
        else if (hub_->frames_closed()) co_return;
      }
      if (pace_.pending && !pace_.awaited) {
        if (std::chrono::steady_clock::now() >= pace_.deadline) {
          auto sending = send_newest_frame();
          const bool sent = co_await std::move(sending);
          if (!sent) co_return;
          // Starts the pass again without waiting, since a shutdown, an acknowledgement or
          // messages may have come during the write.
          continue;
        }
        arm(pace_.deadline);
      }
      // With a frame held back by a missing acknowledgement no timer is needed: the reader's
      // notification ends this wait.
      co_await signals_->wake.notified();
    }
  }

  // Wakes the writer at `deadline`.
  void arm(SteadyTime deadline) {
    // Feed messages may wake the writer many times before a frame is due; the timer keeps running
    // instead of being set anew for the same time.
    if (armed_ == deadline) return;
    armed_ = deadline;
    // Moving the expiry cancels the earlier wait, whose handler then returns at its error check.
    timer_.expires_at(deadline);
    timer_.async_wait([signals = std::weak_ptr<ClientSignals>(signals_)](const boost::system::error_code& error) {
      if (error) return;
      if (auto alive = signals.lock()) alive->wake.notify_one();
    });
  }

  // The frame whose time has come: always the newest one.
  awaitable<bool> send_newest_frame() {
    // Frames that came while the writer was held back are skipped: after 5, 6 and 7 only 7 is
    // sent. Marking it seen before the write lets a frame published during the write show as
    // changed in the next pass.
    SharedFrame frame = *frames_.borrow_and_update();
    pace_.pending = false;
    const ClientConfig now = signals_->current_config();
    // The stored frame may have been dropped since the change. Nothing is sent then, and the
    // result is still true because the connection has not failed.
    if (frame) {
      if (now.pacing == Pacing::ack) {
        pace_.awaited = frame->seq;
        std::uint64_t ack = 0;
        {
          std::lock_guard lock(signals_->mutex);
          ack = signals_->ack;
        }
        // The client may already have acknowledged this number or a higher one. The reader raises
        // only increases, so a repeat would not wake the writer and the wait would not end.
        if (pace_.awaited && ack >= *pace_.awaited) pace_.awaited.reset();
      }
      auto sending = send_text(connection_, frame->message);
      const bool sent = co_await std::move(sending);
      if (!sent) co_return false;
      // Taken after the write, so the time a slow client needs for a frame is added to the
      // interval.
      pace_.last_sent = std::chrono::steady_clock::now();
    }
    // `now` holds the settings read before the write. If they changed meanwhile, the next pass
    // finds them published and computes the deadline again.
    pace_.deadline = deadline_from(pace_.last_sent, now.max_fps, std::chrono::steady_clock::now());
    co_return true;
  }

  // A close frame without code or reason, bounded in time; its outcome does
  // not matter.
  awaitable<void> close() {
    // The two operations race: the first to finish cancels the other, so a client that does not
    // answer the close holds the writer for at most kCloseLimit.
    auto closing = ws().async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
    auto timing = wait_until(std::chrono::steady_clock::now() + kCloseLimit);
    (void)co_await (std::move(closing) || std::move(timing));
  }

  std::shared_ptr<Connection> connection_;
  Feed::Receiver feed_;
  // Members are built in the order of declaration. This must stay above the receivers and the hub,
  // which are made from it after the constructor's argument has been moved away.
  StreamParts parts_;
  runtime::Watch<bool>::Receiver shutdown_;
  FrameChannel::Receiver frames_;
  std::shared_ptr<ClientSignals> signals_;
  std::shared_ptr<ClientHub> hub_;
  asio::steady_timer timer_;
  // The time the timer was last set for. It is not cleared when the timer fires, because a
  // deadline that has passed leads to a send and then to a new deadline.
  std::optional<SteadyTime> armed_;
  AbortOnDrop reader_;
  Pace pace_;
};

}  // namespace

// Merges the message into a copy of the current settings: {"maxFps": 5} keeps the pacing. It gives
// none when no usable setting is present, and a setting repeated with the same value still counts
// as a change.
std::optional<ClientConfig> apply_config(const ClientConfig& current, const Json& message) {
  ClientConfig next = current;
  bool changed = false;
  if (const Json* fps = member(message, "maxFps"); fps && fps->is_number_unsigned()) {
    // The limit is applied before narrowing to 32 bits; cast first, 4294967297 would become 1.
    next.max_fps = static_cast<std::uint32_t>(std::min<std::uint64_t>(fps->get<std::uint64_t>(), kMaxFps));
    changed = true;
  } else if (fps && fps->is_number_integer() && fps->get<std::int64_t>() >= 0) {
    next.max_fps = static_cast<std::uint32_t>(std::min<std::int64_t>(fps->get<std::int64_t>(), kMaxFps));
    changed = true;
  }
  if (const std::string* pacing = json::text_member(message, "pacing")) {
    // Any other word leaves the pacing as it is, while a valid maxFps in the same message still
    // applies.
    if (*pacing == "push" || *pacing == "ack") {
      next.pacing = *pacing == "push" ? Pacing::push : Pacing::ack;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return next;
}

std::optional<std::uint64_t> parse_ack_seq(const Json& message) {
  const Json* seq = member(message, "seq");
  if (!seq || !seq->is_number_integer()) return std::nullopt;
  if (seq->is_number_unsigned()) return seq->get<std::uint64_t>();
  const auto value = seq->get<std::int64_t>();
  // Cast to unsigned, -1 would become 18446744073709551615 and acknowledge every frame to come.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Fields the client left out get neutral values: {"eventType": "mousePressed", "x": 10} gives y 0,
// button "none" and clickCount 0.
Json mouse_params(const Json& message) {
  return Json{{"type", text_or(message, "eventType", "mouseMoved")},
              {"x", number_of(message, "x")},
              {"y", number_of(message, "y")},
              {"button", text_or(message, "button", "none")},
              {"clickCount", integer_of(message, "clickCount").value_or(0)},
              {"deltaX", number_of(message, "deltaX")},
              {"deltaY", number_of(message, "deltaY")},
              {"modifiers", integer_of(message, "modifiers").value_or(0)}};
}

Json keyboard_params(const Json& message) {
  Json params{{"type", text_or(message, "eventType", "keyDown")},
              {"windowsVirtualKeyCode", integer_of(message, "windowsVirtualKeyCode").value_or(0)},
              {"modifiers", integer_of(message, "modifiers").value_or(0)}};
  // These are added only when the client sent them as text; an absent one is left out of the
  // command and not sent empty.
  for (std::string_view key : {"key", "code", "text"})
    if (const std::string* value = json::text_member(message, key)) params[std::string(key)] = *value;
  return params;
}

// The touch points are passed on as received, without a check of their shape; a missing list
// becomes an empty one.
Json touch_params(const Json& message) {
  const Json* points = member(message, "touchPoints");
  return Json{{"type", text_or(message, "eventType", "touchStart")},
              {"touchPoints", points ? *points : Json::array()},
              {"modifiers", integer_of(message, "modifiers").value_or(0)}};
}

// The earliest time for the next frame. With no frame sent yet it is now, and a rate of 0 means no
// limit, as the last send time has already passed. At 30 frames per second the gap is 1,000,000 /
// 30 = 33,333 microseconds.
SteadyTime deadline_from(std::optional<SteadyTime> last_sent, std::uint32_t max_fps, SteadyTime now) {
  if (!last_sent) return now;
  if (max_fps == 0) return *last_sent;
  if (max_fps == 1) return *last_sent + 1s;
  return *last_sent + std::chrono::microseconds(1'000'000 / max_fps);
}

RequestOrigin read_origin(std::optional<std::string_view> header) {
  if (!header) return {};
  for (char c : *header) {
    // Where char is signed, bytes from 0x80 up are negative, so the range is compared on the
    // unsigned value.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return {.value = std::nullopt, .malformed = true};
  }
  return {.value = header, .malformed = false};
}

// A malformed header has no value either, so it must be refused here: is_allowed_origin would take
// it for a client that sent no origin and let it in.
bool origin_passes(std::optional<std::string_view> header, std::uint16_t port) {
  const RequestOrigin origin = read_origin(header);
  return !origin.malformed && is_allowed_origin(origin.value, port);
}

awaitable<Result<void>> handle_ws_client(tcp::socket socket, Feed::Receiver feed, ClientConfig config,
                                         StreamParts parts, std::string received) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  auto shaking = handshake(connection->ws, received);
  // A failed handshake returns before the handler exists, so a refused client is neither counted
  // nor joined to the hub.
  if (auto shaken = co_await std::move(shaking); !shaken) co_return shaken;
  // A frame message goes out as one WebSocket frame, in one gathered write,
  // instead of a write per 4 KiB fragment.
  connection->ws.auto_fragment(false);
  connection->ws.set_option(websocket::stream_base::timeout{
      .handshake_timeout = kCloseLimit, .idle_timeout = kIdleLimit, .keep_alive_pings = true});
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Lives in this coroutine's frame until run() has finished, and only then leaves the hub.
  ClientHandler handler(std::move(connection), std::move(feed), config, std::move(parts), executor);
  co_await handler.run();
  co_return Result<void>{};
}

}  // namespace corvane::stream

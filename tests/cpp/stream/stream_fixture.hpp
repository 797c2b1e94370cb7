#pragma once
// Dashboard clients and a test listener for the stream server: the listener
// hands every accepted connection to the client handler (the server's own
// port and routing are not needed), and a client collects every text message
// in a reader task of its own, so tests wait for messages with a bound. A
// silent client upgrades and then never reads.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "cli/src/native/stream/stream_server.hpp"
#include "cli/src/native/stream/websocket.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/runtime/task.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using json::Json;
using namespace std::chrono_literals;

// Accepts on 127.0.0.1 and serves each connection with handle_ws_client.
class TestListener {
 public:
  TestListener(runtime::Runtime& rt, const stream::StreamParts& parts, stream::ClientConfig config = {})
      : state_(std::make_shared<State>(rt.executor())) {
    port_ = state_->acceptor.local_endpoint().port();
    state_->parts = parts;
    state_->config = config;
    accept_task_ = runtime::spawn(rt.executor(), accept_loop(state_));
  }
  ~TestListener() { stop(); }

  std::uint16_t port() const { return port_; }
  // Aborts the accept loop and every client handler.
  void stop() {
    accept_task_ = runtime::TaskHandle();
    std::lock_guard lock(state_->mutex);
    state_->clients.clear();
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor)
        : acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    tcp::acceptor acceptor;
    stream::StreamParts parts;
    stream::ClientConfig config;
    std::mutex mutex;
    std::vector<runtime::TaskHandle> clients;
  };

  static asio::awaitable<void> serve(tcp::socket socket, stream::Feed::Receiver feed, stream::ClientConfig config,
                                     stream::StreamParts parts) {
    auto handling = stream::handle_ws_client(std::move(socket), std::move(feed), config, std::move(parts));
    (void)co_await std::move(handling);
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    for (;;) {
      tcp::socket socket = co_await state->acceptor.async_accept(asio::use_awaitable);
      auto feed = state->parts.feed->subscribe();
      auto task = serve(std::move(socket), std::move(feed), state->config, state->parts);
      auto handle = runtime::spawn(state->acceptor.get_executor(), std::move(task));
      std::lock_guard lock(state->mutex);
      state->clients.push_back(std::move(handle));
    }
  }

  std::shared_ptr<State> state_;
  runtime::TaskHandle accept_task_;
  std::uint16_t port_ = 0;
};

// One dashboard client over a real WebSocket on loopback.
class DashboardClient {
 public:
  explicit DashboardClient(runtime::Runtime& rt)
      : rt_(rt), strand_(asio::make_strand(rt.executor())), inbox_(std::make_shared<Inbox>()),
        ws_(std::make_shared<Ws>(strand_)) {}
  ~DashboardClient() { close(); }

  // Connects and starts the reader; false when the handshake failed.
  bool connect(std::uint16_t port, std::optional<std::string> origin = std::nullopt, std::string target = "/") {
    auto opening = open(ws_, port, std::move(origin), std::move(target));
    bool opened = runtime::block_on(rt_, on_strand<bool>(std::move(opening)));
    if (opened) reader_ = runtime::spawn(strand_, read_loop(ws_, inbox_));
    return opened;
  }

  // The next message, or null after `limit`.
  Json next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(inbox_->mutex);
    if (!inbox_->ready.wait_for(lock, limit, [&] { return !inbox_->messages.empty() || inbox_->ended; }))
      return nullptr;
    if (inbox_->messages.empty()) return nullptr;
    Json message = std::move(inbox_->messages.front());
    inbox_->messages.pop_front();
    return message;
  }
  // The next message of `type`, the others skipped; null after `limit` (by
  // default a safety net, stretched by the test time scale).
  Json next_of(std::string_view type, std::chrono::milliseconds limit = corvane::testing::scaled(10s)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return nullptr;
      Json message = next(left);
      if (message.is_null() || message.value("type", "") == type) return message;
    }
  }
  // Every message of `type` that arrives within `span`.
  std::vector<Json> collect(std::string_view type, std::chrono::milliseconds span) {
    std::vector<Json> found;
    const auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return found;
      Json message = next(left);
      if (message.is_object() && message.value("type", "") == type) found.push_back(std::move(message));
    }
  }
  void send(const Json& message) {
    auto writing = write(ws_, json::dump(message));
    runtime::block_on(rt_, on_strand<bool>(std::move(writing)));
  }
  // The server ended the connection within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(inbox_->mutex);
    return inbox_->ready.wait_for(lock, limit, [&] { return inbox_->ended; });
  }
  bool got_close_frame() {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->close_frame;
  }
  void close() {
    if (!reader_.valid()) return;
    auto closing = shut(ws_);
    runtime::block_on(rt_, on_strand<bool>(std::move(closing)));
    ended_within(2s);
    reader_ = runtime::TaskHandle();
  }

 private:
  using Ws = beast::websocket::stream<tcp::socket>;
  struct Inbox {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Json> messages;
    bool ended = false;
    bool close_frame = false;
  };

  template <class T>
  asio::awaitable<T> on_strand(asio::awaitable<T> task) {
    co_return co_await asio::co_spawn(strand_, std::move(task), asio::use_awaitable);
  }

  static asio::awaitable<bool> open(std::shared_ptr<Ws> ws, std::uint16_t port, std::optional<std::string> origin,
                                    std::string target) {
    auto [connect_error] = co_await ws->next_layer().async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::as_tuple(asio::use_awaitable));
    if (connect_error) co_return false;
    if (origin)
      ws->set_option(beast::websocket::stream_base::decorator(
          [origin](beast::websocket::request_type& request) { request.set("Origin", *origin); }));
    auto [error] = co_await ws->async_handshake("127.0.0.1", target, asio::as_tuple(asio::use_awaitable));
    co_return !error;
  }
  static asio::awaitable<bool> write(std::shared_ptr<Ws> ws, std::string text) {
    ws->text(true);
    auto [error, n] = co_await ws->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    co_return !error;
  }
  static asio::awaitable<bool> shut(std::shared_ptr<Ws> ws) {
    beast::error_code ignored;
    ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    co_return true;
  }
  static asio::awaitable<void> read_loop(std::shared_ptr<Ws> ws, std::shared_ptr<Inbox> inbox) {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [error, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      std::lock_guard lock(inbox->mutex);
      if (error) {
        inbox->ended = true;
        inbox->close_frame = error == beast::websocket::error::closed;
        inbox->ready.notify_all();
        co_return;
      }
      inbox->messages.push_back(Json::parse(beast::buffers_to_string(buffer.data())));
      inbox->ready.notify_all();
    }
  }

  runtime::Runtime& rt_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<Ws> ws_;
  runtime::TaskHandle reader_;
};

// A hand-written upgrade request with the given Origin header line (none
// when empty).
inline std::string upgrade_request(const std::string& origin_line) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         (origin_line.empty() ? std::string() : origin_line + "\r\n") + "\r\n";
}

// A blocking loopback connection whose reads give up after 5 s; a receive
// buffer size, when given, is set before connecting.
inline void connect_blocking(tcp::socket& socket, std::uint16_t port, std::optional<int> receive_buffer = {}) {
  socket.open(tcp::v4());
  if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
  timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

// The status line of the answer to a hand-written upgrade request with the
// given Origin header line (none when empty), e.g. "HTTP/1.1 403 Forbidden",
// and what follows it.
inline std::string upgrade_answer(std::uint16_t port, const std::string& origin_line) {
  asio::io_context io;
  tcp::socket socket(io);
  connect_blocking(socket, port);
  asio::write(socket, asio::buffer(upgrade_request(origin_line)));
  std::string answer;
  char chunk[4096];
  for (;;) {
    beast::error_code error;
    std::size_t n = socket.read_some(asio::buffer(chunk), error);
    answer.append(chunk, n);
    if (error || answer.find("\r\n\r\n") != std::string::npos) {
      if (answer.starts_with("HTTP/1.1 403") && answer.find("Origin not allowed") == std::string::npos && !error)
        continue;  // the body follows
      return answer;
    }
  }
}

// A dashboard client that completes its upgrade and then never reads again.
// Its receive buffer is the smallest the system allows, so the server's
// writes to it stop completing after a few kilobytes.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port) : socket_(io_) {
    connect_blocking(socket_, port, 1);
    asio::write(socket_, asio::buffer(upgrade_request("")));
    asio::streambuf head;
    beast::error_code error;
    asio::read_until(socket_, head, "\r\n\r\n", error);
    upgraded_ = !error && beast::buffers_to_string(head.data()).starts_with("HTTP/1.1 101");
  }

  bool upgraded() const { return upgraded_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool upgraded_ = false;
};

}  // namespace corvane::testing

/*
 * Runs a WebSocket server on its own io_context thread, so that a test can script what a DevTools
 * client sees. The accept loop starts one coroutine per connection and makes the newest one
 * `current`. That coroutine does the handshakes, records each text read and queues the handler's
 * answers. Calls from the test thread either post work to the io thread, which owns the sessions
 * and their queues, or read the recorded state under `mutex`. Changes made through `update` wake
 * the bounded waits. The destructor stops the io thread and joins it before the state goes away.
 */
#include "tests/support/fake_cdp_peer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "cli/src/runtime/use_tuple.hpp"

namespace corvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

namespace {

using corvane::runtime::use_tuple;

// One entry of a session's write queue. Closing, dropping and cutting are entries too, so they
// happen after the frames queued before them.
struct Outgoing {
  enum class Kind { text, binary, close, drop, cut };
  Kind kind;
  std::string payload;
  // Read for `close` only.
  std::uint16_t code = 0;
  std::size_t count = 1;  // text: sent this many times
};

// The header of an unmasked text frame of `size` bytes.
std::string text_frame_header(std::size_t size) {
  // 0x81 is the final-fragment bit plus opcode 1, text.
  std::string header(1, '\x81');
  // Up to 125 the size is the second byte itself. Above that, the byte 126 or 127 announces a
  // 16-bit or 64-bit size, high byte first: 300 bytes give 81 7E 01 2C.
  if (size < 126) {
    header.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    header.push_back(126);
    for (int shift = 8; shift >= 0; shift -= 8) header.push_back(static_cast<char>((size >> shift) & 0xFF));
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  return header;
}

}  // namespace

namespace {

// Hides the `Tls` parameter of PeerSession, so that `current` can hold a plain or a TLS
// connection.
class Session {
 public:
  virtual ~Session() = default;
  virtual void enqueue(Outgoing out) = 0;
  virtual void stall() = 0;
};

}  // namespace

// The state shared by the test thread and the io thread. `options`, `tls` and `port` are set
// before the thread starts and only read afterwards; `ioc` stands before `acceptor`, which is
// built from it.
struct detail::FakePeerState {
  using Handler = FakeCdpPeer::Handler;
  using Options = FakeCdpPeer::Options;

  Options options;
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::shared_ptr<Session> current;  // io thread only
  std::thread thread;

  // Guards the members below from `handler` to `headers`; mutable so that the const getters can
  // lock it.
  mutable std::mutex mutex;
  std::condition_variable changed;
  Handler handler;
  std::vector<std::string> received;
  std::vector<std::chrono::steady_clock::time_point> ping_times;
  std::size_t connections = 0;
  bool connected = false;  // the latest connection's handshake is done and it has not ended
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // Runs `f` under the lock and notifies after releasing it, so a woken waiter does not run
  // straight into a held mutex.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  // `pred` runs with the mutex held, so it reads the guarded members directly and must not lock
  // again. On time-out the result is what `pred` says at that moment.
  template <class Pred>
  bool wait_for(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }

  asio::awaitable<void> accept_loop();
  // Hands the frame to the io thread. It is discarded when no client has connected yet; during a
  // handshake it waits in the session's queue.
  void post(Outgoing out) {
    asio::post(ioc, [this, out = std::move(out)]() mutable {
      if (current) current->enqueue(std::move(out));
    });
  }
};

namespace {

// One client connection. Its members are touched on the io thread alone, which is why they need no
// lock.
template <bool Tls>
class PeerSession final : public Session, public std::enable_shared_from_this<PeerSession<Tls>> {
 public:
  using NextLayer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  PeerSession(detail::FakePeerState& peer, tcp::socket socket)
    requires(!Tls)
      : peer_(peer), ws_(std::move(socket)) {}
  // Needs `peer.tls` to be set; accept_loop picks this variant only then.
  PeerSession(detail::FakePeerState& peer, tcp::socket socket)
    requires(Tls)
      : peer_(peer), ws_(std::move(socket), *peer.tls) {}

  asio::awaitable<void> run() {
    // Keeps the session alive across suspensions, even after a newer connection has replaced it in
    // `current`.
    auto self = this->shared_from_this();
    if constexpr (Tls) {
      auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (ec) co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The upgrade request is read here rather than by the WebSocket stream, so that its target and
    // headers can be recorded before it is accepted.
    if (auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer, request, use_tuple); ec) co_return;
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : request) headers.emplace_back(field.name_string(), field.value());
    // Zero lifts Beast's default limit on message size.
    ws_.read_message_max(0);
    // Beast calls this from within a read and answers the ping itself, so pings are noticed only
    // while the loop below is reading.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping)
        peer_.update([&] { peer_.ping_times.push_back(std::chrono::steady_clock::now()); });
    });
    if (auto [ec] = co_await ws_.async_accept(request, use_tuple); ec) co_return;
    // Reached only after a successful handshake, so failed attempts do not count as connections.
    peer_.update([&] {
      ++peer_.connections;
      peer_.connected = true;
      peer_.target = std::string(request.target());
      peer_.headers = std::move(headers);
    });
    // From here on writes are allowed; frames queued during the handshake go out now.
    ready_ = true;
    start_writer();

    while (!stalled_) {
      std::string text;
      auto dynamic = asio::dynamic_buffer(text);
      auto [ec, n] = co_await ws_.async_read(dynamic, use_tuple);
      // `current` still owns the session, so the socket outlives this coroutine. `connected` stays
      // true because the lines after the loop are skipped.
      if (stalled_) co_return;  // keep the socket open, silent
      if (ec) break;
      json command = json::parse(text, nullptr, false);
      if (command.is_discarded()) command = nullptr;
      Handler handler;
      // The handler is copied under the lock but called outside it, so it may use the peer's own
      // methods without a deadlock. A wait_received may return before the handler has run.
      peer_.update([&] {
        peer_.received.push_back(text);
        handler = peer_.handler;
      });
      if (handler) {
        for (auto& frame : handler(command, text)) enqueue({Outgoing::Kind::text, std::move(frame)});
      }
    }
    ended_ = true;
    peer_.update([&] {
      // An older connection that ends late must not clear the flag of the one that replaced it.
      if (peer_.current.get() == this) peer_.connected = false;
    });
  }

  void enqueue(Outgoing out) override {
    queue_.push_back(std::move(out));
    start_writer();
  }

  void stall() override {
    // Set before the cancel, so that the read ending with an error finds the flag and does not
    // count as a disconnect.
    stalled_ = true;
    beast::get_lowest_layer(ws_).socket().cancel();
  }

 private:
  using Handler = FakeCdpPeer::Handler;

  // Keeps at most one writer running, since a Beast stream allows one write at a time. With a
  // writer active the new frame is simply left for its loop.
  void start_writer() {
    if (!ready_ || writing_ || queue_.empty()) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), write_all(this->shared_from_this()), asio::detached);
  }

  // Drains the queue in order; `self` keeps the session alive meanwhile. Each entry is moved out
  // before the first suspension, because enqueue may change the deque during a write.
  asio::awaitable<void> write_all(std::shared_ptr<PeerSession> self) {
    while (!queue_.empty() && !ended_ && !stalled_) {
      Outgoing out = std::move(queue_.front());
      queue_.pop_front();
      boost::system::error_code ec;
      switch (out.kind) {
        case Outgoing::Kind::text:
        case Outgoing::Kind::binary: {
          ws_.binary(out.kind == Outgoing::Kind::binary);
          for (std::size_t k = 0; k < out.count && !ec; ++k)
            std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(out.payload), use_tuple);
          break;
        }
        // The header announces the full size but the last byte is held back: "abcd" goes out as 81
        // 04 61 62 63. The client is left waiting for a byte when the connection ends.
        case Outgoing::Kind::cut: {
          std::string bytes = text_frame_header(out.payload.size()) + out.payload;
          bytes.pop_back();
          // Written below the WebSocket layer, which would otherwise put a frame of its own around
          // these bytes.
          std::tie(ec, std::ignore) = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), use_tuple);
          auto& socket = beast::get_lowest_layer(ws_).socket();
          socket.shutdown(tcp::socket::shutdown_both, ec);
          socket.close(ec);
          // The socket calls have overwritten `ec`, so this flag is what ends the loop.
          ended_ = true;
          break;
        }
        case Outgoing::Kind::close:
          // Also waits for the closing handshake, so later entries stay queued until the client
          // answers or the connection fails.
          std::tie(ec) = co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(out.code), out.payload), use_tuple);
          break;
        case Outgoing::Kind::drop: {
          auto& socket = beast::get_lowest_layer(ws_).socket();
          socket.shutdown(tcp::socket::shutdown_both, ec);
          socket.close(ec);
          ended_ = true;
          break;
        }
      }
      if (ec) break;
    }
    // Nothing suspends between the last look at the queue and this line, so no frame can slip in
    // unseen.
    writing_ = false;
  }

  detail::FakePeerState& peer_;
  websocket::stream<NextLayer> ws_;
  std::deque<Outgoing> queue_;
  bool ready_ = false;
  bool writing_ = false;
  bool stalled_ = false;
  bool ended_ = false;
};

// Makes the new connection the target of pushed frames before its handshake starts, and clears
// `connected` so that a wait refers to this connection and not the previous one.
template <bool Tls>
void start_session(detail::FakePeerState& peer, tcp::socket socket) {
  auto session = std::make_shared<PeerSession<Tls>>(peer, std::move(socket));
  peer.current = session;
  peer.update([&] { peer.connected = false; });
  asio::co_spawn(peer.ioc, session->run(), asio::detached);
}

}  // namespace

// Does not wait for a session to finish: older connections go on being read and answered beside
// the newest. An accept error, such as the closed acceptor, ends it.
asio::awaitable<void> detail::FakePeerState::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    if (tls) {
      start_session<true>(*this, std::move(socket));
    } else {
      start_session<false>(*this, std::move(socket));
    }
  }
}

FakeCdpPeer::FakeCdpPeer() : FakeCdpPeer(Options{}) {}

// Everything is set up before the thread starts, so no lock is needed here. The socket already
// listens on return, and a client may connect at once.
FakeCdpPeer::FakeCdpPeer(Options options) : impl_(std::make_unique<detail::FakePeerState>()) {
  impl_->options = std::move(options);
  // Frames that are not objects or carry no id get no answer.
  impl_->handler = [](const json& command, const std::string&) -> std::vector<std::string> {
    if (!command.is_object() || !command.contains("id")) return {};
    return {reply(command["id"].get<std::uint64_t>())};
  };
  if (impl_->options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(impl_->options.tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(impl_->options.tls->private_key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 let the system choose; this reads back its choice.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before `run`, which would return at once if it found no work.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

// `current` belongs to the io thread, so the teardown is posted there. `stop` ends `run` without
// waiting for open sessions, and the join must come before `impl_` is freed.
FakeCdpPeer::~FakeCdpPeer() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->current.reset();
    impl->ioc.stop();
  });
  impl_->thread.join();
}

std::string FakeCdpPeer::ws_url() const {
  std::string host = impl_->options.address.find(':') != std::string::npos
                         ? fmt::format("[{}]", impl_->options.address)
                         : impl_->options.address;
  return fmt::format("{}://{}:{}/devtools/browser/fake", impl_->tls ? "wss" : "ws", host, impl_->port);
}

std::uint16_t FakeCdpPeer::port() const { return impl_->port; }

// Takes effect with the next frame read; a call already running keeps its copy of the old handler.
void FakeCdpPeer::on_command(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::string FakeCdpPeer::reply(std::uint64_t id, const json& result) {
  return json{{"id", id}, {"result", result}}.dump();
}

std::string FakeCdpPeer::error_reply(std::uint64_t id, std::string_view message) {
  return json{{"id", id}, {"error", {{"code", -32000}, {"message", message}}}}.dump();
}

std::string FakeCdpPeer::event(std::string_view method, const json& params, std::optional<std::string> session_id) {
  json frame{{"method", method}, {"params", params}};
  // Left out altogether, rather than sent as null, when there is no session.
  if (session_id) frame["sessionId"] = *session_id;
  return frame.dump();
}

// This and the other senders only queue and return; nothing need be written yet.
void FakeCdpPeer::send_text(std::string frame) { impl_->post({Outgoing::Kind::text, std::move(frame)}); }
void FakeCdpPeer::send_binary(std::string bytes) { impl_->post({Outgoing::Kind::binary, std::move(bytes)}); }
void FakeCdpPeer::send_repeated(std::string frame, std::size_t count) {
  // A single queue entry, so no other frame can come between the repeats.
  impl_->post({Outgoing::Kind::text, std::move(frame), 0, count});
}
void FakeCdpPeer::send_cut(std::string frame) { impl_->post({Outgoing::Kind::cut, std::move(frame)}); }
void FakeCdpPeer::send_close(std::uint16_t code, std::string reason) {
  impl_->post({Outgoing::Kind::close, std::move(reason), code});
}
void FakeCdpPeer::drop() { impl_->post({Outgoing::Kind::drop, {}}); }

void FakeCdpPeer::stall() {
  // Does not go through the write queue, so it overtakes frames still waiting there, and those are
  // then not written.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    if (impl->current) impl->current->stall();
  });
}

// Looks at the present state: a connection that came and went before the call does not count.
bool FakeCdpPeer::wait_connected(std::chrono::milliseconds limit) {
  return impl_->wait_for(limit, [&] { return impl_->connected; });
}

// Counts over all connections since the start; `received` is not cleared between them.
bool FakeCdpPeer::wait_received(std::size_t count, std::chrono::milliseconds limit) {
  return impl_->wait_for(limit, [&] { return impl_->received.size() >= count; });
}

bool FakeCdpPeer::wait_disconnected(std::chrono::milliseconds limit) {
  // The count keeps this from holding before the first client. It also holds while a newer
  // connection is still in its handshake.
  return impl_->wait_for(limit, [&] { return impl_->connections > 0 && !impl_->connected; });
}

std::vector<std::string> FakeCdpPeer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::size_t FakeCdpPeer::pings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ping_times.size();
}

std::vector<std::chrono::steady_clock::time_point> FakeCdpPeer::ping_times() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ping_times;
}

std::size_t FakeCdpPeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::string FakeCdpPeer::handshake_target() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->target;
}

std::vector<std::pair<std::string, std::string>> FakeCdpPeer::handshake_headers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->headers;
}

}  // namespace corvane::testing

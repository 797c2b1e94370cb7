#include "cli/src/native/stream/websocket.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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
constexpr auto kCloseLimit = 1s;

const Json* member(const Json& message, std::string_view key) { return json::member(message, key); }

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

awaitable<bool> send_text(Ws& ws, const std::string& text) {
  ws.text(true);
  auto [error, written] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

// Timers that lose a race end without an exception (cancelled use_awaitable
// waits throw, and these lose on nearly every pass).
awaitable<bool> wait_until(SteadyTime deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

template <class T>
awaitable<void> flag_change(typename runtime::Watch<T>::Receiver& receiver, std::optional<bool>& changed) {
  changed = co_await receiver.changed();
}

awaitable<void> receive_feed(Feed::Receiver& feed, std::optional<Feed::Received>& out) {
  out = co_await feed.receive();
}

awaitable<void> flag_join(runtime::TaskHandle& task, bool& ended) {
  co_await task.join();
  ended = true;
}

awaitable<void> flag_deadline(bool armed, SteadyTime deadline, bool& passed) {
  passed = co_await wait_until(armed ? deadline : SteadyTime::max()) && armed;
}

awaitable<void> flag_frame(bool armed, FrameChannel::Receiver& frames, std::optional<bool>& changed) {
  if (!armed) {
    (void)co_await wait_until(SteadyTime::max());
    co_return;
  }
  changed = co_await frames.changed();
}

// Writes the refusal: status 403 with the body "Origin not allowed".
awaitable<void> refuse(Ws& ws, unsigned version) {
  http::response<http::string_body> answer{http::status::forbidden, version};
  answer.body() = "Origin not allowed";
  answer.prepare_payload();
  (void)co_await http::async_write(ws.next_layer(), answer, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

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
  if (!origin_passes(origin)) {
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
  auto locking_client = parts.client->lock.read();
  auto client_guard = co_await std::move(locking_client);
  const std::shared_ptr<cdp::CdpClient> client = parts.client->value;
  if (!client) co_return;
  IdleActivity::mark(*parts.idle);
  auto locking_session = parts.session->lock.read();
  auto session_guard = co_await std::move(locking_session);
  std::optional<std::string> session = parts.session->value;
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
    method = "Input.dispatchTouchEvent";
    params = touch_params(message);
  }
  auto sending = client->send_command_no_wait(std::move(method), std::move(params), std::move(session));
  (void)co_await std::move(sending);
}

awaitable<void> reader_loop(std::shared_ptr<Connection> connection, StreamParts parts,
                            std::shared_ptr<runtime::Watch<ClientConfig>> settings,
                            std::shared_ptr<runtime::Watch<std::uint64_t>> acks) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [error, read] = co_await connection->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // end of stream, a read error or a close frame
    if (!connection->ws.got_text()) continue;
    const auto data = buffer.cdata();
    auto parsed = json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!parsed || !parsed->is_object()) continue;
    const Json& message = *parsed;
    const std::string type = text_or(message, "type", "");
    if (type == "ack") {
      if (auto seq = parse_ack_seq(message); seq && *seq > *acks->borrow()) acks->send(*seq);
    } else if (type == "config") {
      if (auto next = apply_config(*settings->borrow(), message)) settings->send(*next);
    } else if (type == "input_mouse" || type == "input_keyboard" || type == "input_touch") {
      auto forwarding = forward_input(parts, type, message);
      co_await std::move(forwarding);
    }
  }
}

// The frame-delivery state of one client.
struct Pace {
  std::optional<SteadyTime> last_sent;
  std::optional<std::uint64_t> awaited;
  bool pending = false;
  SteadyTime deadline;
};

class ClientHandler {
 public:
  ClientHandler(std::shared_ptr<Connection> connection, Feed::Receiver feed, ClientConfig config, StreamParts parts)
      : connection_(std::move(connection)),
        feed_(std::move(feed)),
        parts_(std::move(parts)),
        shutdown_(parts_.shutdown->subscribe()),
        frames_(parts_.frames->subscribe()),
        settings_(std::make_shared<runtime::Watch<ClientConfig>>(config)),
        acks_(std::make_shared<runtime::Watch<std::uint64_t>>(0)),
        settings_seen_(settings_->subscribe()),
        acks_seen_(acks_->subscribe()) {}

  awaitable<void> run() {
    {
      auto counting = parts_.client_count->lock.lock();
      auto guard = co_await std::move(counting);
      ++parts_.client_count->value;
    }
    auto executor = co_await asio::this_coro::executor;
    auto reading = reader_loop(connection_, parts_, settings_, acks_);
    // On the handler's strand, so reads and writes never overlap in time.
    reader_ = runtime::spawn(executor, std::move(reading));
    settings_.reset();
    acks_.reset();

    auto greeting = greet();
    co_await std::move(greeting);
    parts_.wake->notify_one();
    pace_.deadline = deadline_from(pace_.last_sent, config().max_fps, std::chrono::steady_clock::now());

    auto delivering = deliver();
    co_await std::move(delivering);

    reader_ = AbortOnDrop();
    {
      auto counting = parts_.client_count->lock.lock();
      auto guard = co_await std::move(counting);
      if (parts_.client_count->value > 0) --parts_.client_count->value;
    }
    parts_.wake->notify_one();
  }

 private:
  Ws& ws() { return connection_->ws; }
  ClientConfig config() const { return *settings_seen_.borrow(); }

  // Status, tabs (when any) and the latest frame; failed sends are ignored.
  awaitable<void> greet() {
    {
      auto locking_client = parts_.client->lock.read();
      auto client_guard = co_await std::move(locking_client);
      const bool connected = parts_.client->value != nullptr;
      const bool screencasting = co_await runtime::read_value(*parts_.screencasting);
      const std::uint32_t width = co_await runtime::read_value(*parts_.viewport_width);
      const std::uint32_t height = co_await runtime::read_value(*parts_.viewport_height);
      const std::string engine = co_await runtime::read_value(*parts_.engine);
      const bool recording = co_await runtime::read_value(*parts_.recording);
      const std::string status = status_message(connected, screencasting, width, height, engine, recording);
      auto sending_status = send_text(ws(), status);
      (void)co_await std::move(sending_status);
      auto locking_tabs = parts_.tabs->lock.read();
      auto tabs_guard = co_await std::move(locking_tabs);
      if (parts_.tabs->value.is_array() && !parts_.tabs->value.empty()) {
        const std::string tabs = tabs_message(parts_.tabs->value);
        auto sending_tabs = send_text(ws(), tabs);
        (void)co_await std::move(sending_tabs);
      }
    }
    SharedFrame frame = *frames_.borrow_and_update();
    if (!frame) co_return;
    auto sending = send_text(ws(), frame->message);
    if (co_await std::move(sending)) {
      pace_.last_sent = std::chrono::steady_clock::now();
      if (config().pacing == Pacing::ack) pace_.awaited = frame->seq;
    }
  }

  awaitable<void> deliver() {
    for (;;) {
      if (*shutdown_.borrow()) {
        auto closing = close();
        co_await std::move(closing);
        co_return;
      }
      std::optional<bool> shutdown_changed, frame_changed, settings_changed, ack_changed;
      std::optional<Feed::Received> message;
      bool reader_ended = false, deadline_passed = false;
      {
        auto on_shutdown = flag_change<bool>(shutdown_, shutdown_changed);
        auto on_reader = flag_join(reader_, reader_ended);
        auto on_feed = receive_feed(feed_, message);
        auto on_frame = flag_frame(!pace_.pending, frames_, frame_changed);
        auto on_settings = flag_change<ClientConfig>(settings_seen_, settings_changed);
        auto on_ack = flag_change<std::uint64_t>(acks_seen_, ack_changed);
        auto on_deadline = flag_deadline(pace_.pending && !pace_.awaited, pace_.deadline, deadline_passed);
        co_await (std::move(on_shutdown) || std::move(on_reader) || std::move(on_feed) || std::move(on_frame) ||
                  std::move(on_settings) || std::move(on_ack) || std::move(on_deadline));
      }
      if (shutdown_changed && !*shutdown_changed) {
        auto closing = close();
        co_await std::move(closing);
        co_return;
      }
      if (reader_ended) co_return;
      if (message) {
        if (*message) {
          const Feed::Value text = **message;  // shared with every client, never copied
          auto sending = send_text(ws(), *text);
          if (!co_await std::move(sending)) co_return;
        } else if (message->error().closed()) {
          co_return;
        }
      }
      if (frame_changed) {
        if (!*frame_changed) co_return;
        pace_.pending = true;
      }
      if (settings_changed) {
        if (!*settings_changed) co_return;
        const ClientConfig now = config();
        pace_.deadline = deadline_from(pace_.last_sent, now.max_fps, std::chrono::steady_clock::now());
        if (now.pacing == Pacing::push) pace_.awaited.reset();
      }
      if (ack_changed) {
        if (!*ack_changed) co_return;
        if (pace_.awaited && *acks_seen_.borrow() >= *pace_.awaited) pace_.awaited.reset();
      }
      if (deadline_passed) {
        auto sending = send_newest_frame();
        if (!co_await std::move(sending)) co_return;
      }
    }
  }

  // The frame whose time has come: always the newest one.
  awaitable<bool> send_newest_frame() {
    SharedFrame frame = *frames_.borrow_and_update();
    pace_.pending = false;
    const ClientConfig now = config();
    if (frame) {
      if (now.pacing == Pacing::ack) {
        pace_.awaited = frame->seq;
        if (pace_.awaited && *acks_seen_.borrow() >= *pace_.awaited) pace_.awaited.reset();
      }
      auto sending = send_text(ws(), frame->message);
      if (!co_await std::move(sending)) co_return false;
      pace_.last_sent = std::chrono::steady_clock::now();
    }
    pace_.deadline = deadline_from(pace_.last_sent, now.max_fps, std::chrono::steady_clock::now());
    co_return true;
  }

  // A close frame without code or reason, bounded in time; its outcome does
  // not matter.
  awaitable<void> close() {
    auto closing = ws().async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
    auto timing = wait_until(std::chrono::steady_clock::now() + kCloseLimit);
    (void)co_await (std::move(closing) || std::move(timing));
  }

  std::shared_ptr<Connection> connection_;
  Feed::Receiver feed_;
  StreamParts parts_;
  runtime::Watch<bool>::Receiver shutdown_;
  FrameChannel::Receiver frames_;
  std::shared_ptr<runtime::Watch<ClientConfig>> settings_;
  std::shared_ptr<runtime::Watch<std::uint64_t>> acks_;
  runtime::Watch<ClientConfig>::Receiver settings_seen_;
  runtime::Watch<std::uint64_t>::Receiver acks_seen_;
  AbortOnDrop reader_;
  Pace pace_;
};

}  // namespace

std::optional<ClientConfig> apply_config(const ClientConfig& current, const Json& message) {
  ClientConfig next = current;
  bool changed = false;
  if (const Json* fps = member(message, "maxFps"); fps && fps->is_number_unsigned()) {
    next.max_fps = static_cast<std::uint32_t>(std::min<std::uint64_t>(fps->get<std::uint64_t>(), kMaxFps));
    changed = true;
  } else if (fps && fps->is_number_integer() && fps->get<std::int64_t>() >= 0) {
    next.max_fps = static_cast<std::uint32_t>(std::min<std::int64_t>(fps->get<std::int64_t>(), kMaxFps));
    changed = true;
  }
  if (const std::string* pacing = json::text_member(message, "pacing")) {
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
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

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
  for (std::string_view key : {"key", "code", "text"})
    if (const std::string* value = json::text_member(message, key)) params[std::string(key)] = *value;
  return params;
}

Json touch_params(const Json& message) {
  const Json* points = member(message, "touchPoints");
  return Json{{"type", text_or(message, "eventType", "touchStart")},
              {"touchPoints", points ? *points : Json::array()},
              {"modifiers", integer_of(message, "modifiers").value_or(0)}};
}

SteadyTime deadline_from(std::optional<SteadyTime> last_sent, std::uint32_t max_fps, SteadyTime now) {
  if (!last_sent) return now;
  if (max_fps == 0) return *last_sent;
  if (max_fps == 1) return *last_sent + 1s;
  return *last_sent + std::chrono::microseconds(1'000'000 / max_fps);
}

RequestOrigin read_origin(std::optional<std::string_view> header) {
  if (!header) return {};
  for (char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return {.value = std::nullopt, .malformed = true};
  }
  return {.value = header, .malformed = false};
}

bool origin_passes(std::optional<std::string_view> header) {
  const RequestOrigin origin = read_origin(header);
  return !origin.malformed && is_allowed_origin(origin.value);
}

awaitable<Result<void>> handle_ws_client(tcp::socket socket, Feed::Receiver feed, ClientConfig config,
                                         StreamParts parts, std::string received) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  auto shaking = handshake(connection->ws, received);
  if (auto shaken = co_await std::move(shaking); !shaken) co_return shaken;
  ClientHandler handler(std::move(connection), std::move(feed), config, std::move(parts));
  co_await handler.run();
  co_return Result<void>{};
}

}  // namespace corvane::stream

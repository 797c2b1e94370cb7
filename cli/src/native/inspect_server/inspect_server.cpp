/*
 * Serves the inspect proxy's connections from accept to close. `InspectServer::start` binds the
 * socket and spawns the accept loop, which hands an accepted socket to a detached task; that task
 * peeks at the first bytes, then relays a WebSocket, redirects to the frontend page or answers
 * 404. A relay attaches a session over the shared browser connection, runs two copy loops until
 * one ends, and then detaches. Connection tasks share one read-only `Proxy`, while an id mapping
 * belongs to a single relay. Connection errors travel up as `Result` values and are printed in
 * `serve_connection`.
 */
#include "cli/src/native/inspect_server/inspect_server.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "cli/src/native/inspect_server/messages.hpp"
#include "cli/src/native/inspect_server/requests.hpp"
#include "cli/src/runtime/use_tuple.hpp"
#include "cli/src/util/crypto.hpp"

namespace corvane::inspect_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using runtime::use_tuple;
constexpr std::size_t kPeekSize = 32;
constexpr std::size_t kNotFoundRead = 4096;
// Tested before a read, not after it: a head of exactly 8192 bytes still gets one more chunk, so
// up to 12288 bytes can be held.
constexpr std::size_t kHeadLimit = 8192;
constexpr auto kAttachLimit = 5s;
// A larger frontend message makes the WebSocket read fail, which ends that relay.
constexpr std::size_t kFrontendMessageMax = 64 * 1024 * 1024;

// The socket stays with the connection's task, so its error line is written
// before the peer sees the connection end.
using Ws = websocket::stream<tcp::socket&>;

// Built once the port is known and const from then on. Connection tasks hold it by shared pointer,
// so it outlives the accept loop for as long as one of them runs.
struct Proxy {
  ProxyTarget target;
  std::string token;  // the last segment of the WebSocket path
  std::uint16_t port;
  cdp::InspectProxyHandle handle;
  SharedProxySessions sessions;
};
using SharedProxy = std::shared_ptr<const Proxy>;

// A cancelled wait returns early and looks the same as an elapsed one, because the timer's error
// is dropped.
awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(use_tuple);
}

awaitable<Result<void>> write_all(tcp::socket& socket, std::string_view text) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(text), use_tuple);
  if (error) co_return fail(error.message());
  co_return Result<void>{};
}

// Comes back as a failure even when the 403 was written, so the reason reaches the error line. A
// failed write is ignored, as the connection ends either way.
awaitable<Result<void>> refuse(tcp::socket& socket, std::string_view reason) {
  auto writing = write_all(socket, kForbiddenAnswer);
  (void)co_await std::move(writing);
  co_return fail(fmt::format("Request refused: {}", reason));
}

// Takes the waiting request off the socket first: closing a TCP socket with unread input can reset
// the connection and lose the answer on its way to the peer.
awaitable<Result<void>> answer_not_found(tcp::socket& socket) {
  std::array<char, kNotFoundRead> request;
  (void)co_await socket.async_read_some(asio::buffer(request), use_tuple);
  auto writing = write_all(socket, kNotFoundAnswer);
  co_return co_await std::move(writing);
}

// The request head, read until its empty line, the end of the stream or
// past kHeadLimit bytes.
awaitable<Result<std::string>> read_head(tcp::socket& socket) {
  std::string head;
  std::array<char, 4096> chunk;
  while (head.size() <= kHeadLimit) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    // The peer ending its side is no error here. What has arrived is judged as it is, and an empty
    // head is refused for want of a Host line.
    if (error == asio::error::eof) break;
    if (error) co_return fail(error.message());
    head.append(chunk.data(), read);
    // Searches the whole head rather than the new chunk, so an empty line split across two reads
    // is still found. Both CRLF and bare LF line ends count.
    if (head.find("\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos) break;
  }
  co_return head;
}

awaitable<Result<void>> answer_redirect(tcp::socket& socket, const Proxy& proxy) {
  auto reading = read_head(socket);
  auto head = co_await std::move(reading);
  if (!head) co_return fail(std::move(head.error()));
  // The Location below contains the token that opens the WebSocket path, so the Host has to be
  // checked before that answer is built.
  if (!head_has_loopback_host(*head)) {
    auto refusing = refuse(socket, "Host not allowed");
    co_return co_await std::move(refusing);
  }
  const std::string answer = redirect_answer(frontend_location(proxy.target.host_port, proxy.port, proxy.token));
  auto writing = write_all(socket, answer);
  co_return co_await std::move(writing);
}

// The view points into the request's own storage, so the request must stay alive and unchanged
// while it is used.
std::optional<std::string_view> single_header(const http::request<http::string_body>& request, http::field name) {
  if (request.count(name) != 1) return std::nullopt;
  const auto value = request.find(name)->value();
  return std::string_view(value.data(), value.size());
}

// Reports through `reply` instead of a return value: if the time limit cancels the read, `reply`
// stays empty, and `await_attach` knows a timeout by that.
awaitable<void> read_attach_reply(cdp::RawFrameSubscription& raw, std::int64_t id,
                                  std::optional<Result<std::string>>& reply) {
  for (;;) {
    auto received = co_await raw.receive();
    if (!received) {
      reply = fail("raw message channel closed");
      co_return;
    }
    // Events and replies to other commands come by on the same subscription; they give nothing
    // here and are skipped.
    if (auto matched = attach_reply((*received)->text, id)) {
      reply = std::move(*matched);
      co_return;
    }
  }
}

// The proxy's session id from the attach reply, awaited at most kAttachLimit.
awaitable<Result<std::string>> await_attach(cdp::RawFrameSubscription& raw, std::int64_t id) {
  std::optional<Result<std::string>> reply;
  auto reading = read_attach_reply(raw, id, reply);
  auto limit = sleep_for(kAttachLimit);
  // Whichever finishes first cancels the other, and both have ended before this line is done, so
  // their references to `reply` and `raw` stay valid.
  co_await (std::move(reading) || std::move(limit));
  // Two layers are unpacked in order: an empty optional means the limit ran out, a failed `Result`
  // inside it means the attach was answered badly or the channel ended.
  if (!reply) co_return fail("Timed out waiting for attachToTarget response");
  if (!*reply) co_return fail(fmt::format("Failed to create DevTools session: {}", reply->error()));
  co_return std::move(**reply);
}

awaitable<void> browser_to_frontend(Ws& ws, cdp::RawFrameSubscription& raw, const std::string& session,
                                    FrontendIds& ids) {
  for (;;) {
    auto received = co_await raw.receive();
    if (!received) {
      // A lag means that messages were lost but the subscription still works, so the relay warns
      // and goes on. Other receive errors end it.
      if (!received.error().lagged()) co_return;
      fmt::print(stderr, "[inspect] warning: dropped {} CDP messages (channel lag)\n", received.error().missed);
      continue;
    }
    // The subscription also delivers messages that belong to other sessions on the shared
    // connection; only those of this frontend's session may pass.
    if ((*received)->session_id != session) continue;
    // Kept in a local because the write only borrows the bytes until it completes.
    const std::string text = ids.to_frontend((*received)->text);
    ws.text(true);
    auto [error, written] = co_await ws.async_write(asio::buffer(text), use_tuple);
    if (error) co_return;
  }
}

awaitable<void> frontend_to_browser(Ws& ws, const cdp::InspectProxyHandle& handle, const std::string& session,
                                    FrontendIds& ids) {
  beast::flat_buffer buffer;
  for (;;) {
    // A read appends to the buffer, so without this the previous message would be sent again in
    // front of the new one.
    buffer.clear();
    auto [error, read] = co_await ws.async_read(buffer, use_tuple);
    if (error) co_return;  // closed, ended or failed
    // Protocol messages are JSON text; a binary message is dropped without ending the relay.
    if (!ws.got_text()) continue;
    const auto data = buffer.cdata();
    auto sending = handle.send_raw(
        ids.to_browser(std::string_view(static_cast<const char*>(data.data()), data.size()), session));
    if (auto sent = co_await std::move(sending); !sent) co_return;
  }
}

// Order matters from the subscription on: subscribe, record the entry, send the attach, wait for
// the session, relay, mark the entry ended, detach. Failures up to the attach reply are returned
// as errors; once the relay has begun, its end counts as success.
awaitable<Result<void>> relay_frontend(tcp::socket& socket, const Proxy& proxy) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade request is read here rather than by the WebSocket stream, so that its headers and
  // path can be checked while a plain 403 is still possible. The parsed request is then given to
  // `async_accept`.
  auto [read_error, read] = co_await http::async_read(socket, buffer, request, use_tuple);
  if (read_error) co_return fail(fmt::format("WebSocket handshake failed: {}", read_error.message()));
  const auto target = request.target();
  if (auto refusal = websocket_refusal(std::string_view(target.data(), target.size()),
                                       single_header(request, http::field::host),
                                       single_header(request, http::field::origin), proxy.target.host_port,
                                       proxy.token)) {
    auto refusing = refuse(socket, *refusal);
    co_return co_await std::move(refusing);
  }
  Ws ws(socket);
  ws.read_message_max(kFrontendMessageMax);
  auto [accept_error] = co_await ws.async_accept(request, use_tuple);
  if (accept_error) co_return fail(fmt::format("WebSocket handshake failed: {}", accept_error.message()));

  // Subscribed before the attach is written, so its reply cannot be missed;
  // the relay reads on from there.
  auto raw = proxy.handle.subscribe_raw();
  const std::int64_t attach_id = take_attach_id();
  // Recorded before the attach is sent, because the attach event may be seen before the reply
  // names the session; until then `owns_attach` can match by target only.
  const auto entry = proxy.sessions->begin(proxy.target.target_id);
  auto attaching = proxy.handle.send_raw(attach_message(attach_id, proxy.target.target_id));
  if (auto sent = co_await std::move(attaching); !sent) {
    // Without this the entry would stay without a session id, and `owns_attach` would go on
    // claiming later attaches to the same tab.
    proxy.sessions->forget(entry);
    co_return fail(fmt::format("Failed to send attachToTarget: {}", sent.error()));
  }
  auto waiting = await_attach(raw, attach_id);
  auto session = co_await std::move(waiting);
  if (!session) {
    proxy.sessions->forget(entry);
    co_return fail(std::move(session.error()));
  }
  proxy.sessions->attached(entry, *session);

  // Shared by both loops: the incoming one stores a command's original id, the outgoing one puts
  // it back on the reply.
  FrontendIds ids;
  auto outgoing = browser_to_frontend(ws, raw, *session, ids);
  auto incoming = frontend_to_browser(ws, proxy.handle, *session, ids);
  // Returns when either direction ends, after the other has been cancelled and has finished, so
  // nothing uses `ws`, `raw` or `ids` past this point.
  co_await (std::move(outgoing) || std::move(incoming));

  proxy.sessions->ended(entry);  // before the detach, whose event the drain then drops
  // The session lives on the shared connection and would stay attached if only the WebSocket
  // closed. A failed send is ignored, as the relay is over anyway.
  auto detaching = proxy.handle.send_raw(detach_message(take_attach_id(), *session));
  (void)co_await std::move(detaching);
  co_return Result<void>{};
}

awaitable<Result<void>> handle_connection(tcp::socket& socket, const Proxy& proxy) {
  std::array<char, kPeekSize> peeked;
  // Peeking leaves the bytes in the socket, so the chosen handler reads the request from its first
  // byte.
  auto [error, size] = co_await socket.async_receive(asio::buffer(peeked), tcp::socket::message_peek, use_tuple);
  if (error) co_return fail(error.message());
  switch (route_of(std::string_view(peeked.data(), size))) {
    case Route::websocket: {
      auto relaying = relay_frontend(socket, proxy);
      co_return co_await std::move(relaying);
    }
    case Route::redirect: {
      auto redirecting = answer_redirect(socket, proxy);
      co_return co_await std::move(redirecting);
    }
    case Route::not_found:
      break;
  }
  auto answering = answer_not_found(socket);
  co_return co_await std::move(answering);
}

// Owns the socket and a share of the proxy by value, which lets the handlers below it work with
// plain references. It must therefore await them to the end before closing.
awaitable<void> serve_connection(tcp::socket socket, SharedProxy proxy) {
  auto handling = handle_connection(socket, *proxy);
  auto handled = co_await std::move(handling);
  if (!handled) fmt::print(stderr, "[inspect] connection error: {}\n", handled.error());
  // The peer may have closed already, so errors from shutting down and closing are of no interest.
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

awaitable<void> accept_loop(tcp::acceptor acceptor, asio::any_io_executor executor, SharedProxy proxy) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(executor, use_tuple);
    // Cancelling the task aborts the pending accept; this is the loop's normal end, while other
    // errors are retried.
    if (error == asio::error::operation_aborted) break;
    if (error) {
      // Dropped without a word; a short pause keeps a lasting failure
      // (no descriptors left) from spinning.
      auto pausing = sleep_for(10ms);
      co_await std::move(pausing);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // one relayed message is one small write
    // Detached, so a long relay does not hold up the next accept and is not joined when the server
    // shuts down.
    runtime::spawn(executor, serve_connection(std::move(socket), proxy)).detach();
  }
  beast::error_code ignored;
  acceptor.close(ignored);
}

// Turns 16 random bytes into 32 hex digits. The zero padding keeps the length fixed: a byte of 5
// becomes "05".
Result<std::string> random_token() {
  auto bytes = util::random_bytes(16);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string token;
  for (unsigned char byte : *bytes) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

Result<InspectServer> InspectServer::start(const asio::any_io_executor& executor, ProxyTarget target,
                                           cdp::InspectProxyHandle handle, SharedProxySessions sessions) {
  auto token = random_token();
  if (!token) return fail(std::move(token.error()));
  tcp::acceptor acceptor(executor);
  beast::error_code error;
  // Port 0 lets the system choose a free port.
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  // Each step runs only if the one before it succeeded, so `error` keeps the first failure and one
  // check covers all three.
  if (acceptor.open(loopback.protocol(), error); !error) acceptor.bind(loopback, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(fmt::format("Failed to bind inspect server: {}", error.message()));
  // Reads back the port that was really assigned; both the redirect's `ws` parameter and `url()`
  // depend on it.
  const auto bound = acceptor.local_endpoint(error);
  if (error) return fail(fmt::format("Failed to get local addr: {}", error.message()));
  const std::uint16_t port = bound.port();
  auto proxy = std::make_shared<const Proxy>(
      Proxy{std::move(target), std::move(*token), port, std::move(handle), std::move(sessions)});
  // The socket is already listening, so a browser that connects before the loop first runs waits
  // in the system's queue.
  auto task = runtime::spawn(executor, accept_loop(std::move(acceptor), executor, std::move(proxy)));
  return InspectServer(std::move(task), port);
}

// Cancel has to come before join: the loop has no other way to end, and the join would wait for
// good.
awaitable<void> InspectServer::shutdown(InspectServer server) {
  server.accept_loop_.cancel();
  co_await server.accept_loop_.join();
}

// With no path given, a browser asks for "/", which `route_of` answers with the redirect.
std::string InspectServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace corvane::inspect_server

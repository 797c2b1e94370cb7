/*
 * Turns a host and port into a WebSocket URL by trying three sources in order and stopping at the
 * first that works. The two HTTP steps fetch a body, hand it to a parser that yields a URL,
 * nothing or an error, and rewrite the found URL to the dialled address. The last step opens a
 * WebSocket and asks the browser for its version. A failed step leaves a message, and the final
 * error quotes all three.
 */
#include "cli/src/native/cdp/discovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/runtime/oneshot.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// What the probe reads of each frame; a reply with `error` reads the same.
struct CdpReply {
  // Stays 0 unless the message carries an id, so an event cannot pass for the reply to command 1.
  std::uint64_t id = 0;
  static constexpr auto json_record() { return json::record("CdpReply", json::field("id", &CdpReply::id)); }
};

// The id must stay equal to the 1 that is_reply_to_probe looks for.
constexpr std::string_view kProbeFrame = R"({"id":1,"method":"Browser.getVersion"})";

// ICU turns malformed sequences into U+FFFD on the way to UTF-16, so the way back gives valid
// UTF-8. Well-formed text comes out unchanged.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

// The `webSocketDebuggerUrl` of a /json/version body: absent when missing or null.
Result<std::optional<std::string>> version_ws_url(const std::string& body) {
  auto info = json::from_text<BrowserVersionInfo>(body);
  if (!info) return std::unexpected(std::move(info.error()));
  return std::move(info->webSocketDebuggerUrl);
}

// The browser target's URL of a /json/list body, else the first target's.
Result<std::optional<std::string>> list_ws_url(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_array()) return fail(json::invalid_type(json::describe(*doc), "a sequence"));
  if (doc->empty()) return std::optional<std::string>();
  const json::Json* chosen = &doc->front();
  // The first target of type "browser" replaces the front element as the choice. A missing type
  // reads as null and does not match. With the types page, browser, page, the second target is
  // chosen.
  for (const auto& target : *doc) {
    if (target.is_object() && target.value("type", json::Json()) == "browser") {
      chosen = &target;
      break;
    }
  }
  // A chosen target without a string URL gives nothing; the other targets are not tried in its
  // place.
  if (!chosen->is_object()) return std::optional<std::string>();
  auto it = chosen->find("webSocketDebuggerUrl");
  if (it == chosen->end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

bool is_reply_to_probe(const std::string& text) {
  auto reply = json::from_text<CdpReply>(text);
  return reply && reply->id == 1;
}

using Lookup = std::pair<beast::error_code, tcp::resolver::results_type>;

// Host and port are taken by value because this task can outlive the caller that spawned it. A
// lookup error travels in the pair instead of being thrown, and the result of the send is dropped
// since the receiver may have stopped waiting.
asio::awaitable<void> look_up(std::string host, std::string port, runtime::OneShot<Lookup>::Sender done) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  beast::error_code ec;
  auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  (void)done.send(Lookup{ec, std::move(results)});
}

// The name lookup, or nothing once `limit` has passed. The lookup runs on a
// task of its own: one that hangs is left to finish behind the probe.
asio::awaitable<std::optional<Lookup>> look_up_within(std::string host, std::string port,
                                                     std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto [done, result] = runtime::OneShot<Lookup>::create();
  asio::co_spawn(executor, look_up(std::move(host), std::move(port), std::move(done)), asio::detached);
  asio::steady_timer timer(executor, limit);
  auto received = result.receive();
  auto expired = timer.async_wait(asio::use_awaitable);
  // Whichever finishes first decides: index 0 is the lookup's answer, index 1 the timer. The loser
  // is cancelled, but that ends only the waiting, not the lookup task itself.
  auto outcome = co_await (std::move(received) || std::move(expired));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

}  // namespace

asio::awaitable<http::Outcome<std::string>> http_get_string(std::string url, std::chrono::milliseconds limit) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = limit;
  auto transfer = http::fetch_async(std::move(request));  // named: see the note on host_header
  auto response = co_await std::move(transfer);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return valid_utf8(response->body);
}

asio::awaitable<Result<void>> discover_cdp_ws(std::string probe_url, std::chrono::milliseconds limit) {
  auto parsed = url::parse(probe_url);
  if (!parsed || !parsed->host)
    co_return fail(fmt::format("WebSocket connect failed at {}: invalid URL", probe_url));
  // Fixed before the lookup, so time spent resolving comes off what the later steps have left.
  // With a limit of 500 ms and a lookup of 200 ms, 300 ms remain for connecting, handshake, reply
  // and close.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string host = *parsed->host;
  // The resolver takes the bare address: "[::1]" has 5 characters, and substr(1, 3) leaves "::1".
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(parsed->port.value_or(80));
  const std::string target = parsed->path + (parsed->query ? "?" + *parsed->query : "");
  // Named here: GCC 12 mishandles temporaries inside co_await expressions.
  // An IPv6 address keeps its brackets in the Host header.
  const std::string host_header = url::bracket_ipv6(host) + (parsed->port ? ":" + port : "");

  auto executor = co_await asio::this_coro::executor;
  websocket::stream<beast::tcp_stream> ws(executor);
  auto timed_out = [](const beast::error_code& ec) { return ec == beast::error::timeout; };
  const std::string timeout_text = fmt::format("Timeout connecting to WebSocket at {}", probe_url);
  beast::error_code ec;
  // Operations awaited with this token write their result to ec instead of throwing, so ec has to
  // be checked before the next one overwrites it.
  auto token = asio::redirect_error(asio::use_awaitable, ec);

  auto lookup = look_up_within(host, port, limit);
  auto found = co_await std::move(lookup);
  if (!found) co_return fail(timeout_text);
  auto [lookup_error, endpoints] = std::move(*found);
  ec = lookup_error;
  beast::get_lowest_layer(ws).expires_at(deadline);
  if (!ec) co_await beast::get_lowest_layer(ws).async_connect(endpoints, token);
  if (!ec) {
    // The WebSocket layer's own handshake and idle timers are off, which leaves the deadline on
    // the TCP layer in charge.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws.read_message_max(64 * 1024 * 1024);
    co_await ws.async_handshake(host_header, target, token);
  }
  // Errors of the lookup, the connect and the handshake all meet here, since each step is skipped
  // once ec is set.
  if (ec) {
    if (timed_out(ec)) co_return fail(timeout_text);
    co_return fail(fmt::format("WebSocket connect failed at {}: {}", probe_url, ec.message()));
  }

  ws.text(true);
  co_await ws.async_write(asio::buffer(kProbeFrame.data(), kProbeFrame.size()), token);
  if (ec) {
    if (timed_out(ec)) co_return fail(timeout_text);
    co_return fail(fmt::format("Failed to send command: {}", ec.message()));
  }

  Result<void> outcome = fail("No valid CDP response received");
  // Binary messages and texts with another id are passed over until the reply comes. Each message
  // gets a new buffer because a read appends to what the buffer holds. A read error other than a
  // timeout leaves the prepared failure as the outcome.
  for (;;) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, token);
    if (ec) {
      if (timed_out(ec)) co_return fail(timeout_text);
      break;
    }
    if (ws.got_text() && is_reply_to_probe(beast::buffers_to_string(buffer.data()))) {
      outcome = {};
      break;
    }
  }
  // A closing handshake that times out turns even a received reply into a failure; other closing
  // errors leave the outcome as it is.
  if (ws.is_open()) {
    co_await ws.async_close(websocket::close_code::normal, token);
    if (ec && timed_out(ec)) co_return fail(timeout_text);
  }
  co_return outcome;
}

asio::awaitable<Result<std::string>> discover_cdp_url_with_timeout(std::string host, std::uint16_t port,
                                                                   std::optional<std::string> query,
                                                                   std::chrono::milliseconds limit) {
  const std::string url_host = url::bracket_ipv6(host);
  // The lambda refers to the parameters, which live in the coroutine frame across each wait until
  // the function returns.
  auto finish = [&](const std::string& ws_url) {
    return url::append_query(url::rewrite_ws_host(ws_url, host, port), query);
  };

  std::string version_error;
  std::string version_url = fmt::format("http://{}:{}/json/version", url_host, port);
  auto version = co_await http_get_string(std::move(version_url), limit);
  // No answer, an unreadable body and a body without the URL are told apart only in the message.
  // Each records its text and falls through to the target list.
  if (!version) {
    version_error = version.error().kind == http::ErrorKind::timeout
                        ? fmt::format("Timeout connecting to CDP at {}:{}", host, port)
                        : fmt::format("Failed to connect to CDP at {}:{}: {}", host, port, version.error().message);
  } else if (auto ws_url = version_ws_url(*version); !ws_url) {
    version_error = fmt::format("Invalid /json/version response: {}", ws_url.error());
  } else if (!*ws_url) {
    version_error = fmt::format("No webSocketDebuggerUrl in /json/version at {}:{}", host, port);
  } else {
    co_return finish(**ws_url);
  }

  std::string list_error;
  std::string list_url = fmt::format("http://{}:{}/json/list", url_host, port);
  auto list = co_await http_get_string(std::move(list_url), limit);
  if (!list) {
    list_error = list.error().kind == http::ErrorKind::timeout
                     ? fmt::format("Timeout connecting to /json/list at {}:{}", host, port)
                     : fmt::format("Failed to connect to /json/list at {}:{}: {}", host, port, list.error().message);
  } else if (auto ws_url = list_ws_url(*list); !ws_url) {
    list_error = fmt::format("Invalid /json/list response: {}", ws_url.error());
  } else if (!*ws_url) {
    list_error = "No webSocketDebuggerUrl found in /json/list targets";
  } else {
    co_return finish(**ws_url);
  }

  // The limit starts anew for each step, so at 500 ms the three together can take about 1.5 s.
  const std::string probe_url = fmt::format("ws://{}:{}/devtools/browser", url_host, port);
  std::string probe_target = probe_url;
  auto probe = co_await discover_cdp_ws(std::move(probe_target), limit);
  // The probe URL already names the dialled host and port, so only the query is added.
  if (probe) co_return url::append_query(probe_url, query);

  co_return fail(fmt::format("All CDP discovery methods failed for {}:{}: /json/version: {}; /json/list: {}; WebSocket: {}",
                             host, port, version_error, list_error, probe.error()));
}

}  // namespace corvane::cdp

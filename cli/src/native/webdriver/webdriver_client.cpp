/*
 * Speaks the WebDriver protocol over plain HTTP, with a new connection for each request.
 * http_request does the network exchange and returns parsed JSON whatever the HTTP status, so a
 * driver's error arrives as an ordinary reply and is recognised by its content. Most operations go
 * through `command`, which requires a session, adds its path prefix and turns driver errors into
 * failures; command_done and command_text narrow its result. Creating a session, sending actions
 * and finding an element use `post` directly and examine the reply themselves. The session ID is
 * the state that changes: create_session sets it and delete_session clears it.
 */
#include "cli/src/native/webdriver/webdriver_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <fmt/format.h>

#include "cli/src/native/webdriver/reply_framing.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::webdriver {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::ip::tcp;
using json::Json;

namespace {

// The receive buffer grows by this much before a read and is then cut back to what arrived.
constexpr std::size_t kReadSlice = 64 * 1024;
constexpr std::size_t kBodyQuote = 100;  // characters of a bad body in its message

// An empty body becomes an empty object instead of a parse error. Callers that need a "value"
// member then report it as missing.
Result<Json> reply_value(std::string_view body_bytes) {
  const std::string text = util::valid_utf8(body_bytes);
  const std::string_view trimmed = util::trim_unicode(text);
  if (trimmed.empty()) return Json::object();
  auto value = json::parse(trimmed);
  if (!value)
    return fail(fmt::format("Invalid JSON response: {} (body: {})", value.error(), util::first_characters(trimmed, kBodyQuote)));
  return value;
}

std::string request_text(std::string_view method, std::string_view path, std::string_view address,
                         const std::optional<Json>& body) {
  if (!body) return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", method, path, address);
  // The payload is built first because Content-Length must give its size in bytes; a wrong count
  // would leave the driver waiting or cut the JSON short.
  const std::string payload = json::dump(*body);
  return fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      method, path, address, payload.size(), payload);
}

// Whole seconds are shown as such: 2000 ms gives "2 s", 1500 ms gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// A W3C error reply ({"value": {"error", "message"}}) as a failure, and a
// reply without the `value` every endpoint answers.
Result<Json> without_driver_error(Json reply) {
  // After this check, callers can rely on "value" being present in a reply that is returned.
  const Json* value = json::member(reply, "value");
  if (!value) return fail("WebDriver reply without a value");
  const std::string* error = json::text_member(*value, "error");
  if (!error) return reply;
  const std::string* message = json::text_member(*value, "message");
  return fail(fmt::format("WebDriver error ({}): {}", *error, message ? *message : ""));
}

}  // namespace

// Performs one exchange: look up, connect, send, read until the framing is complete, parse. The
// parameters are taken by value so that they live in the coroutine's frame across its suspensions.
// Network errors come back as failures whose prefix names the stage that failed.
awaitable<Result<Json>> http_request(std::string method, std::string url, std::optional<Json> body,
                                     ExchangeLimits limits) {
  auto parsed = url::parse(url);
  if (!parsed) co_return fail(fmt::format("Invalid URL: {}", parsed.error()));
  std::string host = parsed->host.value_or("127.0.0.1");
  const std::uint16_t port = parsed->port.value_or(80);
  const std::string address = fmt::format("{}:{}", host, port);
  // The Host header keeps the brackets of an IPv6 address, but the resolver needs it bare: "[::1]"
  // becomes "::1". That is why `address` is built first.
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);

  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  beast::error_code ec;
  // With this token an operation stores its error in `ec` instead of throwing. The next operation
  // overwrites it, so it has to be checked in between.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), token);
  // A failed lookup skips the connect and is reported by the checks below. The connect limit
  // starts here and does not cover the lookup.
  if (!ec) {
    stream.expires_after(limits.connect);
    co_await stream.async_connect(endpoints, token);
  }
  if (ec == beast::error::timeout) co_return fail(fmt::format("Connection timeout: {}", address));
  if (ec) co_return fail(fmt::format("Connection failed: {}", ec.message()));

  const std::string request = request_text(method, parsed->path, address, body);
  // One deadline for sending and for the whole reply. It is not renewed in the read loop, so a
  // driver that trickles bytes cannot extend it.
  stream.expires_after(limits.reply);
  co_await asio::async_write(stream, asio::buffer(request), token);
  if (ec == beast::error::timeout) co_return fail(fmt::format("Write failed: no progress within {}", limit_text(limits.reply)));
  if (ec) co_return fail(fmt::format("Write failed: {}", ec.message()));

  ReplyFraming framing;
  std::string received;
  while (!framing.complete()) {
    const std::size_t before = received.size();
    received.resize(before + kReadSlice);
    // The data pointer is taken afresh on each pass because the resize may have moved the buffer.
    // A first read of 300 bytes grows it to 65536 and then cuts it to 300.
    const std::size_t n = co_await stream.async_read_some(asio::buffer(received.data() + before, kReadSlice), token);
    received.resize(before + n);
    // The end of the stream also arrives as an error, so it is handled before the general check:
    // for a reply without a declared length it is the normal ending.
    if (ec == asio::error::eof) {
      if (auto ended = framing.end_of_stream(received); !ended) co_return fail(fmt::format("Read failed: {}", ended.error()));
      break;
    }
    if (ec == beast::error::timeout)
      co_return fail(fmt::format("Read failed: no complete reply within {}", limit_text(limits.reply)));
    if (ec) co_return fail(fmt::format("Read failed: {}", ec.message()));
    if (auto fed = framing.feed(received); !fed) co_return fail(fmt::format("Read failed: {}", fed.error()));
  }
  // The reply is complete by now, so an error while closing the connection must not turn it into a
  // failure.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return reply_value(framing.body());
}

// Connects and sends nothing, so whatever listens on the port counts as an answer. The connection
// closes when the stream goes out of scope.
awaitable<bool> port_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  stream.expires_after(limit);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

Result<std::string> element_id_from_value(const Json& value, std::string_view strategy, std::string_view selector) {
  // This error gets a message that names the selector. Other driver errors carry no element key
  // and end as "No element ID in response" below.
  if (const std::string* error = json::text_member(value, "error"); error && *error == "no such element")
    return fail(fmt::format("No element found by {} '{}'", strategy, selector));
  // The standard key is preferred; the legacy one is tried when it is absent.
  const Json* id = json::member(value, kW3cElementKey);
  if (!id) id = json::member(value, kLegacyElementKey);
  if (!id || !id->is_string()) return fail("No element ID in response");
  return id->get<std::string>();
}

WebDriverClient::WebDriverClient(std::uint16_t port) : base_url_(fmt::format("http://127.0.0.1:{}", port)) {}

// Continues a session that exists already, without a request to confirm it. delete_session will
// end it like one created here.
WebDriverClient::WebDriverClient(std::uint16_t port, std::string session_id) : WebDriverClient(port) {
  session_id_ = std::move(session_id);
}

// Like `post` and `del`, this takes the full path, needs no session and returns a driver's error
// reply as a success, which leaves that check to the caller.
awaitable<Result<Json>> WebDriverClient::get(std::string path) const {
  std::string url = base_url_ + path;
  auto op = http_request("GET", std::move(url), std::nullopt, limits_);
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::post(std::string path, Json body) const {
  std::string url = base_url_ + path;
  auto op = http_request("POST", std::move(url), std::move(body), limits_);
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::del(std::string path) const {
  std::string url = base_url_ + path;
  auto op = http_request("DELETE", std::move(url), std::nullopt, limits_);
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::create_session(Json capabilities) {
  // The doubled braces matter: a braced list of key and value pairs becomes an object, whereas a
  // single pair without the outer braces would become a two-element array.
  Json body{{"capabilities", {{"alwaysMatch", std::move(capabilities)}}}};
  auto op = post("/session", std::move(body));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* value = json::member(*reply, "value");
  const std::string* id = value ? json::text_member(*value, "sessionId") : nullptr;
  if (!id) co_return fail("No sessionId in response");
  // Stored only once the reply has proved good, so a failed attempt leaves the previous ID in
  // place. The copy must precede the move below, since `id` points into the reply.
  session_id_ = *id;
  co_return std::move(*reply);
}

awaitable<void> WebDriverClient::delete_session() {
  // The ID is cleared before the request is awaited. Commands started meanwhile, or after a failed
  // delete, therefore find no session, and a repeated call returns at once.
  auto id = std::exchange(session_id_, std::nullopt);
  if (!id) co_return;
  std::string path = fmt::format("/session/{}", *id);
  auto op = del(std::move(path));
  (void)co_await std::move(op);
}

// Works on the session passed in, not on the stored one, so it does not fail for lack of a stored
// ID.
awaitable<Result<void>> WebDriverClient::execute_actions(std::string session_id, Json actions) const {
  std::string path = fmt::format("/session/{}/actions", session_id);
  auto op = post(std::move(path), std::move(actions));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto checked = without_driver_error(std::move(*reply)); !checked) co_return fail(std::move(checked.error()));
  co_return Result<void>{};
}

Result<std::string> WebDriverClient::session_path(std::string_view rest) const {
  // Without a session the failure comes before any network traffic. With session "abc", "/url"
  // gives "/session/abc/url".
  if (!session_id_) return fail("No active WebDriver session");
  return fmt::format("/session/{}{}", *session_id_, rest);
}

// `rest` is the part after the session ID and starts with a slash, or is empty for the session
// itself.
awaitable<Result<Json>> WebDriverClient::command(std::string method, std::string rest,
                                                 std::optional<Json> body) const {
  auto path = session_path(rest);
  if (!path) co_return fail(std::move(path.error()));
  std::string url = base_url_ + *path;
  auto op = http_request(std::move(method), std::move(url), std::move(body), limits_);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return without_driver_error(std::move(*reply));
}

// For commands whose answer carries nothing of use: the value is dropped and only failures are
// kept.
awaitable<Result<void>> WebDriverClient::command_done(std::string method, std::string rest,
                                                      std::optional<Json> body) const {
  auto op = command(std::move(method), std::move(rest), std::move(body));
  if (auto reply = co_await std::move(op); !reply) co_return fail(std::move(reply.error()));
  co_return Result<void>{};
}

awaitable<Result<std::string>> WebDriverClient::command_text(std::string rest) const {
  auto op = command("GET", std::move(rest), std::nullopt);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  const std::string* text = json::text_member(*reply, "value");
  // A null, a number or any other value that is not text is a failure here, not an empty string.
  if (!text) co_return fail("WebDriver reply without a text value");
  co_return *text;
}

awaitable<Result<void>> WebDriverClient::navigate(std::string url) const {
  Json body{{"url", std::move(url)}};
  auto op = command_done("POST", "/url", std::move(body));
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverClient::get_url() const {
  auto op = command_text("/url");
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverClient::get_title() const {
  auto op = command_text("/title");
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverClient::get_page_source() const {
  auto op = command_text("/source");
  co_return co_await std::move(op);
}

awaitable<Result<std::string>> WebDriverClient::screenshot() const {
  auto op = command_text("/screenshot");
  co_return co_await std::move(op);
}

awaitable<Result<Json>> WebDriverClient::execute_script(std::string script, Json args) const {
  Json body{{"script", std::move(script)}, {"args", std::move(args)}};
  auto op = command("POST", "/execute/sync", std::move(body));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  // `command` has already refused a reply without "value", so this lookup finds the script's
  // result and does not insert a null.
  co_return std::move((*reply)["value"]);
}

awaitable<Result<Json>> WebDriverClient::get_cookies() const {
  auto op = command("GET", "/cookie", std::nullopt);
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::move((*reply)["value"]);
}

// Goes through `post` instead of `command` so that a "no such element" reply reaches
// element_id_from_value intact; `command` would already have turned it into a general driver
// error.
awaitable<Result<std::string>> WebDriverClient::find_element(std::string strategy, std::string selector) const {
  auto path = session_path("/element");
  if (!path) co_return fail(std::move(path.error()));
  // Both texts are copied into the body because the error message may need them after the request.
  Json body{{"using", strategy}, {"value", selector}};
  auto op = post(std::move(*path), std::move(body));
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json* value = json::member(*reply, "value");
  if (!value) co_return fail("No element in response");
  co_return element_id_from_value(*value, strategy, selector);
}

awaitable<Result<void>> WebDriverClient::click_element(std::string element_id) const {
  std::string rest = fmt::format("/element/{}/click", element_id);
  // The command has no parameters, but WebDriver expects a JSON object as the body of a POST, so
  // an empty one is sent. The same holds for clearing an element and for the history commands
  // below.
  auto op = command_done("POST", std::move(rest), Json::object());
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverClient::clear_element(std::string element_id) const {
  std::string rest = fmt::format("/element/{}/clear", element_id);
  auto op = command_done("POST", std::move(rest), Json::object());
  co_return co_await std::move(op);
}

// The text is sent to the element as typed keys. Existing content is not removed first, so a
// caller that wants to replace it clears the element beforehand.
awaitable<Result<void>> WebDriverClient::send_keys(std::string element_id, std::string text) const {
  std::string rest = fmt::format("/element/{}/value", element_id);
  Json body{{"text", std::move(text)}};
  auto op = command_done("POST", std::move(rest), std::move(body));
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverClient::back() const {
  auto op = command_done("POST", "/back", Json::object());
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverClient::forward() const {
  auto op = command_done("POST", "/forward", Json::object());
  co_return co_await std::move(op);
}

awaitable<Result<void>> WebDriverClient::refresh() const {
  auto op = command_done("POST", "/refresh", Json::object());
  co_return co_await std::move(op);
}

}  // namespace corvane::webdriver

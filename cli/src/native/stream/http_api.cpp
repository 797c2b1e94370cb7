/*
 * Takes one request whose first bytes were already read, picks an answer by method and target,
 * writes it and closes the connection. handle_http_request owns the socket and the buffer and
 * builds an HttpRequest over them; route either returns an Answer for write_answer or lets the
 * chat endpoint write its own and returns none. Refusals by origin or content type come before the
 * body is read, so a refused request costs no waiting. Bodies and daemon replies travel as string
 * views into a caller's coroutine frame, so the caller must stay suspended until the callee has
 * finished.
 */
#include "cli/src/native/stream/http_api.hpp"

#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "cli/src/commands/gateway.hpp"
#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/stream/discovery.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/util/http.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::stream {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Also the media type is_json_request compares with, so it must stay free of parameters.
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJsonUtf8 = "application/json; charset=utf-8";
// After the answer the port reads what the peer still sends, for at most
// this long, so that closing does not reset the connection under an answer
// the peer has not read yet.
constexpr auto kLingerLimit = std::chrono::seconds(1);

// Goes through the JSON writer because messages may carry system or parser error text, whose
// quotes would break a hand-made string.
std::string error_body(std::string_view message) {
  return json::dump(Json{{"success", false}, {"error", message}});
}

// The answer to targets no route names: this build serves no dashboard files.
struct EmbeddedFile {
  std::string_view status;
  std::string_view content_type;
  std::string body;
};
EmbeddedFile serve_embedded_file() {
  return {"404 Not Found", kJsonUtf8, error_body("Dashboard assets are not embedded in pycorvane")};
}

// One answer of the API: a JSON response, or a preflight.
struct Answer {
  // The status and content type are views of literals, while the CORS lines and the body are built
  // per request and therefore owned here.
  std::string_view status;
  std::string_view content_type;
  std::string cors;
  std::string body;
  // When set, write_answer uses the CORS lines alone and ignores the other fields.
  bool preflight = false;
};

Answer json_answer(std::string_view status, std::string_view content_type, std::string cors, std::string body) {
  return Answer{status, content_type, std::move(cors), std::move(body)};
}

Answer preflight(std::string cors) { return Answer{"204 No Content", "", std::move(cors), "", true}; }

// The empty CORS text is deliberate in effect: a browser keeps the refusal from a page of another
// origin.
Answer forbidden_command() {
  return json_answer("403 Forbidden", kJsonUtf8, "", error_body("Origin or Referer does not match Host header."));
}

Answer forbidden_chat() {
  return json_answer("403 Forbidden", kJsonUtf8, "", error_body("Chat requests from this origin are not allowed."));
}

Answer forbidden_origin() {
  return json_answer("403 Forbidden", kJsonUtf8, "", error_body("Origin not allowed"));
}

Answer not_json(std::string cors) {
  return json_answer("415 Unsupported Media Type", kJsonUtf8, std::move(cors),
                     error_body("Chat requests must be sent as application/json"));
}

// A Content-Type of application/json, parameters allowed.
bool is_json_request(std::string_view head_text) {
  // Without a ';' the find yields npos and substr keeps the whole value; "application/json;
  // charset=utf-8" is cut to "application/json" before the comparison.
  const auto type = request_header_value(head_text, "content-type");
  if (!type) return false;
  return util::ascii_iequals(util::trim(type->substr(0, type->find(';'))), kJson);
}

// Answers each case in which read_full_body or declared_body_length gave none: besides an
// oversized body also a missing or unusable length and a body that is not UTF-8. Unlike
// error_body, it has no "success" member.
Answer too_large(std::string cors) {
  return json_answer("413 Payload Too Large", kJson, std::move(cors), json::dump(Json{{"error", "Request body too large"}}));
}

Answer not_found(const HttpRequest& request) {
  EmbeddedFile file = serve_embedded_file();
  return json_answer(file.status, file.content_type, cors_headers_for_origin(request.origin, request.port), std::move(file.body));
}

awaitable<void> write_answer(tcp::socket& socket, const Answer& answer) {
  if (!answer.preflight) {
    auto writing = write_json_response(socket, answer.status, answer.content_type, answer.cors, answer.body);
    co_return co_await std::move(writing);
  }
  // Each CORS line brings its own line end, so the text fits between two headers. It may be empty,
  // as for a relay preflight admitted by its Referer, and the head stays well formed.
  const std::string head = fmt::format(
      "HTTP/1.1 204 No Content\r\n{}Access-Control-Max-Age: 86400\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      answer.cors);
  (void)co_await write_text(socket, head);
}

// The gateway's model list, or {"data":[]} whatever went wrong.
awaitable<std::string> model_list() {
  std::string body = R"({"data":[]})";
  const auto settings = commands::GatewaySettings::from_env();
  // Without a key no request is sent at all.
  if (!settings.key) co_return body;
  http::Request request = commands::gateway_request("GET", settings.url("/v1/models"), *settings.key);
  auto fetching = http::fetch_async(std::move(request));
  auto response = co_await std::move(fetching);
  // Only a 2xx reply in valid UTF-8 replaces the fallback. The route answers 200 either way, so a
  // failing gateway looks to the dashboard like an empty model list.
  if (response && response->status >= 200 && response->status <= 299 && validation::is_valid_utf8(response->body))
    body = std::move(response->body);
  co_return body;
}

awaitable<Answer> answer_command(std::optional<std::string> body, const HttpRequest& request,
                                 const HttpContext& context) {
  // Computed first because all three outcomes below carry the same CORS lines.
  std::string cors = command_cors_headers(request.head_text);
  if (!body) co_return too_large(std::move(cors));
  // The relay gets a view of the body, which stays alive in this coroutine's frame until the relay
  // has finished. Its failures, unparsable JSON included, all end as 502 with the relay's message.
  auto relaying = relay_command_to_daemon(*body, context.session);
  auto relayed = co_await std::move(relaying);
  if (relayed) co_return json_answer("200 OK", kJsonUtf8, std::move(cors), std::move(*relayed));
  co_return json_answer("502 Bad Gateway", kJsonUtf8, std::move(cors), error_body(relayed.error()));
}

awaitable<std::string> tabs_body(const HttpContext& context) {
  auto locking = context.tabs->lock.read();
  // The guard lives until the coroutine returns, so the value is turned into text under the read
  // lock and a writer cannot change it halfway.
  auto guard = co_await std::move(locking);
  // A value that is not an array, such as null, is shown as an empty list, so the dashboard gets
  // an array in both cases.
  co_return context.tabs->value.is_array() ? json::dump(context.tabs->value) : std::string("[]");
}

awaitable<std::string> status_body(const HttpContext& context) {
  auto locking = context.engine->lock.read();
  auto guard = co_await std::move(locking);
  co_return json::dump(Json{{"engine", context.engine->value}});
}

// The answer by method and target; none when the route wrote its own.
awaitable<std::optional<Answer>> route(HttpRequest& request, const HttpContext& context) {
  const std::string& method = request.line.method;
  // Compared as a whole, query included: "/api/tabs?x=1" matches no route and ends as not found.
  const std::string& target = request.line.target;
  // A page of another origin, loopback ones included, could read the
  // answers, spend the gateway key or act through the chat. The command
  // relay applies its own, stricter rule.
  if (target != "/api/command") {
    // Read from head_text and not from request.origin, because parse_origin gives none when the
    // received bytes are not all UTF-8. With request.origin, one odd byte in the body would make a
    // request look as if it had no Origin, and the check below would let it pass.
    const auto origin = request_header_value(request.head_text, "origin");
    // A request without an Origin header passes, as command-line clients usually send none.
    if (origin && !is_allowed_origin(origin, request.port))
      co_return method == "POST" && target == "/api/chat" ? forbidden_chat() : forbidden_origin();
  }
  if (method == "OPTIONS") {
    // Other targets get a preflight answer even if no route serves them; the actual request then
    // finds out.
    if (target != "/api/command") co_return preflight(cors_headers_for_origin(request.origin, request.port));
    if (!is_same_origin_command_request(request.head_text)) co_return forbidden_command();
    co_return preflight(command_cors_headers(request.head_text));
  }
  if (method == "POST") {
    // Checked before the body is read, like the content type below, so a refused request cannot
    // hold the connection for the time a body may take.
    if (target == "/api/command" && !is_same_origin_command_request(request.head_text)) co_return forbidden_command();
    // A plain form post needs no preflight: the chat takes JSON only.
    if (target == "/api/chat" && !is_json_request(request.head_text))
      co_return not_json(cors_headers_for_origin(request.origin, request.port));
    if (target == "/api/chat" || target == "/api/command") {
      auto reading = read_full_body(request);
      std::optional<std::string> body = co_await std::move(reading);
      if (target == "/api/command") {
        auto answering = answer_command(std::move(body), request, context);
        co_return co_await std::move(answering);
      }
      // A body that could not be had is passed on as none, leaving that answer to the chat
      // endpoint.
      auto serving = serve_chat_route(request, context, ChatRoute::chat, std::move(body));
      co_await std::move(serving);
      // None tells handle_http_request that a response has gone out; returning an Answer here
      // would put a second one on the same connection.
      co_return std::nullopt;
    }
    if (target == "/api/sessions") {
      // Refused whatever the body says, so it is not read.
      std::string cors = cors_headers_for_origin(request.origin, request.port);
      // Only the head is consulted: a missing, unusable or oversized length gives 413, anything
      // else the 400 below.
      if (!declared_body_length(request.received)) co_return too_large(std::move(cors));
      co_return json_answer("400 Bad Request", kJsonUtf8, std::move(cors),
                            error_body("Session creation is not available from the pycorvane SDK stream server"));
    }
  }
  // The method counts here: a POST to this target passes the remaining tests and ends as not
  // found.
  if (method == "GET" && target == "/api/models") {
    std::string body = co_await model_list();
    co_return json_answer("200 OK", kJson, cors_headers_for_origin(request.origin, request.port), std::move(body));
  }
  if (target == "/api/chat/status") {
    auto serving = serve_chat_route(request, context, ChatRoute::status, std::nullopt);
    co_await std::move(serving);
    co_return std::nullopt;
  }
  // From here on the method is no longer looked at, so a POST to /api/tabs is answered like a GET.
  std::string body;
  if (target == "/api/tabs") body = co_await tabs_body(context);
  else if (target == "/api/status") body = co_await status_body(context);
  else if (target == "/api/sessions") body = discover_sessions();
  else co_return not_found(request);
  co_return json_answer("200 OK", kJsonUtf8, cors_headers_for_origin(request.origin, request.port), std::move(body));
}

// Reads and discards until an error ends it: the peer's end of stream, a broken connection, or the
// cancellation when linger_limit finishes first.
awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 4096> scratch;
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

awaitable<void> linger_limit() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kLingerLimit);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Ends the answer, reads what the peer still sends for a bounded while, then
// closes.
awaitable<void> close_connection(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Closing the sending side first tells the peer that the answer is complete. A peer that then
  // closes too ends the drain early, so the full linger time is spent only on one that stays
  // connected.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto draining = drain(socket);
  auto limiting = linger_limit();
  // The operator cancels the slower side and waits for it to end, so no read is pending on the
  // socket when it is closed below.
  co_await (std::move(draining) || std::move(limiting));
  socket.close(ignored);
}

// The host part of an authority, for the loopback test.
std::string_view authority_host(std::string_view text) {
  // Brackets are kept: "[::1]:8080" gives "[::1]". Without a closing bracket the colon rule below
  // decides.
  if (text.starts_with('[')) {
    if (auto close = text.find(']', 1); close != std::string_view::npos) return text.substr(0, close + 1);
  }
  const auto colon = text.rfind(':');
  // A colon separates a port only if it is the sole one. "localhost:8080" gives "localhost", while
  // "::1" has two colons and is returned whole.
  if (colon != std::string_view::npos && text.substr(0, colon).find(':') == std::string_view::npos)
    return text.substr(0, colon);
  return text;
}

// The Host value without a port of exactly 80 or 443.
std::string_view host_authority(std::string_view host) {
  // Dropping the port lets "localhost:80" equal an Origin written without one; "localhost:8080"
  // stays as it is. The scheme plays no part, so both ports are dropped for http and https alike.
  auto without_default_port = [&](std::size_t colon) -> std::string_view {
    const std::string_view port = host.substr(colon + 1);
    return port == "80" || port == "443" ? host.substr(0, colon) : host;
  };
  // In a bracketed address the colons inside are not separators, so only one directly after the
  // bracket counts: "[::1]:443" becomes "[::1]".
  if (const auto bracket = host.rfind(']'); bracket != std::string_view::npos) {
    if (bracket + 1 < host.size() && host[bracket + 1] == ':') return without_default_port(bracket + 1);
    return host;
  }
  const auto colon = host.rfind(':');
  // Several colons without brackets mean a bare IPv6 address, whose last group must not be taken
  // for a port: "fe80::80" is kept whole.
  if (colon == std::string_view::npos || host.substr(0, colon).find(':') != std::string_view::npos) return host;
  return without_default_port(colon);
}

}  // namespace

// The parameters are taken by value so that they live in this coroutine's frame. The request
// refers to the socket and views `received`, so neither may be moved away before routing and
// writing are done.
awaitable<void> handle_http_request(tcp::socket socket, std::string received, HttpContext context) {
  // With an error code local_endpoint does not throw; on failure it returns a default endpoint,
  // whose port is 0.
  boost::system::error_code no_address;
  HttpRequest request{.socket = socket,
                      .received = received,
                      .head_text = util::valid_utf8(received),
                      .line = {},
                      .origin = parse_origin(received),
                      .port = socket.local_endpoint(no_address).port()};
  // Set after construction because it is parsed from the repaired text in head_text, not from the
  // raw bytes.
  request.line = request_line(request.head_text);
  auto routing = route(request, context);
  if (std::optional<Answer> answer = co_await std::move(routing)) {
    auto writing = write_answer(socket, *answer);
    co_await std::move(writing);
  }
  co_await close_connection(socket);
}

// The message is owned by the frame, but the status is a view and must stay valid until the
// response is written, as a literal does.
awaitable<void> refuse_request(tcp::socket socket, std::string_view status, std::string message) {
  auto writing = write_json_error_response_no_cors(socket, status, message);
  co_await std::move(writing);
  co_await close_connection(socket);
}

std::optional<std::size_t> declared_body_length(std::string_view received) {
  const auto end = find_header_end(received);
  if (!end) return std::nullopt;
  // Zero is a valid length and differs from none. The limit itself is accepted: 10485760 passes,
  // 10485761 does not. The bound also keeps the cast below from losing bits.
  const auto declared = parse_content_length_bytes(received.substr(0, *end));
  if (!declared || *declared > kMaxRequestBody) return std::nullopt;
  return static_cast<std::size_t>(*declared);
}

awaitable<std::optional<std::string>> read_full_body(HttpRequest& request) {
  const auto length = declared_body_length(request.received);
  if (!length) co_return std::nullopt;
  // The header end can be dereferenced because declared_body_length gives a length only when it
  // found one.
  const std::string_view after_head = request.received.substr(*find_header_end(request.received));
  // Bytes past the declared length are dropped. With a length of 5 and 3 bytes already here, the
  // loop below asks for at most 2 more.
  std::string body(after_head.substr(0, *length));
  // The buffer grows with what arrives, not with what the head declares.
  asio::steady_timer timer(co_await asio::this_coro::executor, runtime::deadline_after(kRequestBodyLimitMs));
  std::array<char, 16 * 1024> chunk;
  while (body.size() < *length) {
    // One timer serves all reads, so the limit covers the whole body: a peer sending a byte at a
    // time does not gain time with each one. The buffer size is capped so that nothing beyond the
    // declared length is read.
    auto reading = read_some_before(request.socket,
                                    asio::buffer(chunk.data(), std::min(chunk.size(), *length - body.size())), timer);
    const std::optional<ReadSome> got = co_await std::move(reading);
    if (!got) break;
    // Appended before the error is looked at, so bytes reported together with an error are kept.
    body.append(chunk.data(), got->read);
    if (got->error) break;
  }
  // A short body is passed on as it is, unless it was cut inside a multi-byte character: then it
  // is no longer UTF-8 and counts as none.
  if (!validation::is_valid_utf8(body)) co_return std::nullopt;
  co_return body;
}

awaitable<std::optional<ReadSome>> read_some_before(tcp::socket& socket, asio::mutable_buffer into,
                                                    asio::steady_timer& timer) {
  // Lives in this frame, where the read coroutine fills it through its capture. The lambdas are
  // named locals for the same reason: their coroutines reach the captures through the closure
  // object, which must last until both have ended.
  ReadSome got;
  auto reading = [&]() -> awaitable<void> {
    // Taking the error as a value matters for the race: the || operator waits for a side that
    // succeeds, so a read that threw at end of stream would leave the caller waiting for the
    // timer.
    std::tie(got.error, got.read) = co_await socket.async_read_some(into, asio::as_tuple(asio::use_awaitable));
  };
  auto expiring = [&]() -> awaitable<void> {
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  // Index 0 means the read finished first, with or without an error; index 1 means the timer did,
  // and the read was cancelled.
  if ((co_await (reading() || expiring())).index() == 1) co_return std::nullopt;
  co_return got;
}

std::string cors_headers_for_origin(const std::optional<std::string>& origin, std::uint16_t port) {
  // A missing or disallowed origin gets this fixed name, which does not match a page from
  // elsewhere, so its browser withholds the answer.
  std::string_view allowed = "http://localhost";
  if (origin && is_allowed_origin(std::optional<std::string_view>(*origin), port)) allowed = *origin;
  return fmt::format(
      "Access-Control-Allow-Origin: {}\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\n",
      allowed);
}

awaitable<void> write_json_response(tcp::socket& socket, std::string_view status, std::string_view content_type,
                                    std::string_view cors, std::string_view body) {
  // The CORS text ends with its own line end, so the final "\r\n" forms the blank line whether the
  // text is empty or not. Content-Length counts bytes, not characters.
  const std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n", status, content_type,
      body.size(), cors);
  auto writing_head = write_text(socket, head);
  (void)co_await std::move(writing_head);
  auto writing_body = write_text(socket, body);
  (void)co_await std::move(writing_body);
}

awaitable<void> write_json_error_response_no_cors(tcp::socket& socket, std::string_view status,
                                                  std::string_view message) {
  // Kept in a local because the writer only views it while this coroutine is suspended.
  const std::string body = error_body(message);
  auto writing = write_json_response(socket, status, kJsonUtf8, "", body);
  co_await std::move(writing);
}

awaitable<bool> write_text(tcp::socket& socket, std::string_view bytes) {
  // async_write goes on until all bytes are sent or an error occurs. The bytes are not copied, so
  // the caller must keep them alive until then.
  auto [error, written] =
      co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

bool is_loopback_authority(std::string_view authority) {
  const std::string_view host = authority_host(authority);
  // Both spellings of the IPv6 loopback are needed, as authority_host keeps brackets where they
  // were given. The comparison is exact, so callers pass lower-case text.
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool header_authority_matches_host(std::string_view head_text, std::string_view header) {
  const auto value = request_header_value(head_text, header);
  if (!value) return false;
  const auto parsed = url::parse(*value);
  if (!parsed || !parsed->host) return false;
  std::string source = util::ascii_lower(*parsed->host);
  if (parsed->port) source += fmt::format(":{}", *parsed->port);
  const auto host = request_header_value(head_text, "host");
  if (!host) return false;
  // Needs a name of its own, because host_authority returns a view into it.
  const std::string lowered = util::ascii_lower(util::trim_unicode(*host));
  // Equality alone is not enough: a page whose host name resolves to this machine sends an Origin
  // and a Host that agree. The loopback test refuses that name.
  return source == host_authority(lowered) && is_loopback_authority(source);
}

bool is_same_origin_command_request(std::string_view head_text) {
  // An Origin header decides alone, even if the Referer would match. The Referer counts only
  // without one, and a request with neither is refused.
  if (request_header_value(head_text, "origin")) return header_authority_matches_host(head_text, "origin");
  return header_authority_matches_host(head_text, "referer");
}

std::string command_cors_headers(std::string_view head_text) {
  const auto origin = request_header_value(head_text, "origin");
  // A request admitted by its Referer has no Origin to echo and gets no CORS lines.
  if (!origin || !header_authority_matches_host(head_text, "origin")) return {};
  return fmt::format(
      "Access-Control-Allow-Origin: {}\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\nVary: Origin\r\n",
      *origin);
}

awaitable<Result<std::string>> relay_command_to_daemon(std::string_view body, std::string_view session) {
  auto parsed = json::parse(body);
  if (!parsed) co_return fail(fmt::format("Invalid JSON: {}", parsed.error()));
  Json command = std::move(*parsed);
  // A body of null counts as an empty command and is sent with just the id added below.
  if (command.is_null()) command = Json::object();
  if (!command.is_object()) co_return fail("Invalid JSON: the command must be a JSON object");
  // An id sent by the client is kept whatever its value, so the client can match the reply to its
  // command.
  if (!command.contains("id")) command["id"] = fmt::format("dash-{}", timestamp_ms());
  // Written out anew instead of forwarding the body, since a line feed ends a command and a body
  // spread over several lines would be split.
  const std::string line = json::dump(command) + "\n";

  const auto path = connection::get_socket_dir() / fmt::format("{}.sock", session);
  asio::local::stream_protocol::socket daemon(co_await asio::this_coro::executor);
  asio::local::stream_protocol::endpoint endpoint;
  // The endpoint constructor throws when the path is too long for a local socket address; caught
  // here, it becomes an ordinary connect failure.
  try {
    endpoint = asio::local::stream_protocol::endpoint(path.string());
  } catch (const boost::system::system_error& e) {
    co_return fail(fmt::format("Failed to connect to daemon: {}", e.code().message()));
  }
  auto [connect_error] = co_await daemon.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (connect_error) co_return fail(fmt::format("Failed to connect to daemon: {}", connect_error.message()));
  auto [write_error, written] =
      co_await asio::async_write(daemon, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  if (write_error) co_return fail(fmt::format("Failed to send command: {}", write_error.message()));
  std::string reply;
  auto [read_error, read] =
      co_await asio::async_read_until(daemon, asio::dynamic_buffer(reply), '\n', asio::as_tuple(asio::use_awaitable));
  // End of stream is no failure: a daemon that closes without a final line feed has still sent its
  // reply, which may be empty.
  if (read_error && read_error != asio::error::eof)
    co_return fail(fmt::format("Failed to read response: {}", read_error.message()));
  // The buffer can hold bytes past the line feed, and `read` counts up to and including it. At end
  // of stream the reply must not be cut, as no delimiter was found to count to.
  if (!read_error) reply.resize(read);
  co_return std::string(util::trim_unicode(reply));
}

}  // namespace corvane::stream

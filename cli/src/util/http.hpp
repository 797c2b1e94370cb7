#pragma once
// Outgoing HTTP(S): the engine's one client, over libcurl.
//
// Redirects are followed here, hop by hop, so every hop passes the caller's
// check. TLS verifies the peer and the host name unless a request says
// otherwise. A transfer stops early through a std::stop_token (the blocking
// form) or through Asio cancellation of the awaiting coroutine (the async form).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/util/result.hpp"

namespace corvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (ASCII case-insensitive), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Status line and headers of the final response (redirect hops excluded).
struct ResponseHead {
  int status = 0;
  std::string reason;  // as the server wrote it; may be empty (HTTP/2)
  Headers headers;
  std::string url;                             // effective URL after redirects
  std::optional<std::uint64_t> content_length; // from Content-Length, when announced
};

struct Response : ResponseHead {
  std::string body;  // empty when the request streamed its body to `on_body`
};

// Decides whether to follow one redirect: `from` is the URL that answered,
// `to` the absolute Location. A failure refuses the hop and fails the request
// with that message.
using RedirectCheck = std::function<Result<void>(std::string_view from, std::string_view to)>;

struct Redirects {
  int max = 0;  // 0: a redirect is returned as the response itself
  RedirectCheck check;  // optional; every hop is allowed without it
  // Optional: the headers a hop to `to` sends in place of the request's own.
  // Without it a hop keeps them, less credentials across origins.
  std::function<Headers(std::string_view to)> hop_headers;
};

// Decides whether a new connection may go to a numeric address ("127.0.0.1",
// "::1") and port; asked before each connection is opened, proxies'
// included. A failure refuses it and fails the request with that message.
using AddressCheck = std::function<Result<void>(std::string_view address, std::uint16_t port)>;

// Connections and name look-ups kept for the requests that share the pool,
// one after another or at once; each request keeps its own settings.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::string user_agent;  // sent only when non-empty
  std::optional<std::chrono::milliseconds> timeout;          // whole request, all hops, body included
  std::optional<std::chrono::milliseconds> connect_timeout;  // each connection
  Redirects redirects;
  AddressCheck address_check;  // optional
  std::shared_ptr<ConnectionPool> pool;  // optional: without it each request connects anew
  bool verify_tls = true;    // peer certificate and host name
  std::string ca_file;       // extra trust: a PEM bundle used instead of the system store
  // Called once with the final head before any of its body arrives; false aborts.
  std::function<bool(const ResponseHead&)> on_head;
  // When set, the body goes here chunk by chunk instead of into Response::body;
  // false aborts.
  std::function<bool(std::string_view chunk)> on_body;
};

enum class ErrorKind {
  connect,    // resolving, connecting, proxy or TLS handshake
  timeout,    // the time limit or the connect limit passed
  aborted,    // `on_head` or `on_body` said stop
  cancelled,  // stop token or Asio cancellation
  redirect,   // refused by the check, too many hops, or a bad Location
  other,      // anything else (sending, receiving, protocol)
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // curl's text and, after ": ", its detail
  bool in_body = false;  // the final head had arrived when it failed
};

template <class T>
using Outcome = std::expected<T, Error>;

// The standard reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view reason_phrase(int status);

// Runs the request on the calling thread until it completes, fails or `stop`
// is requested.
Outcome<Response> fetch(const Request& request, std::stop_token stop = {});

// Runs the request on a blocking-pool thread. Cancelling the awaiting
// coroutine stops the transfer; it completes with ErrorKind::cancelled only
// once the transfer has let go of the request's callbacks.
boost::asio::awaitable<Outcome<Response>> fetch_async(Request request);

}  // namespace corvane::http

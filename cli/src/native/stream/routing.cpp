/*
 * Listens for peers, reads a bounded request head from each and moves the socket on to the HTTP or
 * WebSocket handler, or to a refusal. The accept loop spawns one task per connection and keeps its
 * handle; a notifier shared with those tasks wakes the loop when it waits at its connection limit.
 * Bytes read along with the head travel on with the socket, so the handler gets what was already
 * consumed. The loop races its waits against the shutdown signal, and only after the last
 * connection task is joined does it close the listener.
 */
#include "cli/src/native/stream/routing.hpp"

#include <list>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/src/native/stream/http_api.hpp"
#include "cli/src/native/stream/http_head.hpp"
#include "cli/src/runtime/deadline.hpp"
#include "cli/src/runtime/notifier.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::stream {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Connections served at once, WebSocket clients included; how long a failed
// accept pauses the loop.
constexpr std::size_t kMaxConnections = 128;
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

// The result goes out by reference, as in accept_one: both sides of a race may finish, and the
// caller must then see the signal and the accepted socket alike.
awaitable<void> wait_shutdown(runtime::Watch<bool>::Receiver& shutdown, std::optional<bool>& changed) {
  changed = co_await shutdown.changed();
}

awaitable<void> accept_one(tcp::acceptor& listener, std::optional<tcp::socket>& accepted,
                           boost::system::error_code& failed) {
  // The tuple form turns a failed or cancelled accept into a value, so it reaches the loop through
  // `failed` and does not end the race with an exception.
  auto [error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
  if (error) failed = error;
  else accepted.emplace(std::move(socket));
}

awaitable<void> wait_notified(runtime::Notifier& notifier) {
  try {
    co_await notifier.notified();
  } catch (const boost::system::system_error&) {
    // Cancelled with the wait it raced against.
  }
}

awaitable<void> pause(std::chrono::milliseconds span) {
  // A cancelled timer reports through the tuple, so the pause just ends early.
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Serves one connection and tells the accept loop when its slot is free.
awaitable<void> serve_counted(awaitable<void> serving, std::shared_ptr<runtime::Notifier> freed) {
  // Notifying from a destructor covers a normal end, an exception and a cancelled task alike; a
  // missed notification could leave the loop waiting at its limit.
  struct Freed {
    std::shared_ptr<runtime::Notifier> notifier;
    ~Freed() { notifier->notify_one(); }
  } on_end{std::move(freed)};
  co_await std::move(serving);
}

}  // namespace

awaitable<RequestHead> read_request_head(tcp::socket& socket) {
  RequestHead head;
  // Sized in full once, so reads append in place; cut back to the bytes received at the end.
  head.bytes.resize(kMaxRequestHead);
  std::size_t have = 0;
  // Made once, outside the loop: the limit covers the whole head, and a peer that sends a byte now
  // and then does not renew it.
  asio::steady_timer timer(co_await asio::this_coro::executor, runtime::deadline_after(kRequestHeadLimitMs));
  for (;;) {
    // The space left is never zero here, since a full buffer leaves the loop below.
    auto reading = read_some_before(socket, asio::buffer(head.bytes.data() + have, kMaxRequestHead - have), timer);
    const std::optional<ReadSome> got = co_await std::move(reading);
    if (!got) {
      head.status = RequestHead::Status::silent;
      break;
    }
    // Counted before the error is looked at, so bytes that arrive together with the end of the
    // stream are kept.
    have += got->read;
    if (got->error) {
      // A peer that closes its sending side can still be answered. This holds for zero bytes too:
      // an empty head is complete, not silent.
      head.status = got->error == asio::error::eof ? RequestHead::Status::complete : RequestHead::Status::silent;
      break;
    }
    // Searched from the start each time, because the blank line may be split over two reads. It
    // comes before the size check, so a head that ends exactly at the limit is still complete.
    if (find_header_end(std::string_view(head.bytes.data(), have))) {
      head.status = RequestHead::Status::complete;
      break;
    }
    if (have == kMaxRequestHead) {
      head.status = RequestHead::Status::too_large;
      break;
    }
  }
  head.bytes.resize(have);
  co_return head;
}

bool is_websocket_upgrade(std::string_view text) {
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Both CRLF and bare LF end a line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Split at the first colon, and the whole value must match: "Upgrade: WebSocket" counts,
    // "Upgrade: websocket, h2c" does not.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      if (util::ascii_iequals(util::trim_unicode(line.substr(0, colon)), "upgrade") &&
          util::ascii_iequals(util::trim_unicode(line.substr(colon + 1)), "websocket"))
        return true;
    }
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return false;
}

ClientConfig config_from_upgrade(std::string_view text) {
  ClientConfig config;
  // Kept in a named string because the views below point into it.
  const std::string target = request_line(text).target;
  const auto question = target.find('?');
  if (question == std::string::npos) return config;
  std::string_view query = std::string_view(target).substr(question + 1);
  // Walks the pairs in order, so a later duplicate wins: "/?maxFps=30&pacing=ack&maxFps=5" gives 5
  // and ack. Keys match in exact case, and a pair without '=' is skipped.
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (const auto equals = pair.find('='); equals != std::string_view::npos) {
      const std::string_view key = util::trim_unicode(pair.substr(0, equals));
      const std::string_view value = util::trim_unicode(pair.substr(equals + 1));
      if (key == "maxFps") {
        // Capped while still 64 bits wide; narrowing first would turn 4294967297 into 1. Text that
        // is no number leaves the setting as it was.
        if (auto fps = parse_unsigned_decimal(value, std::numeric_limits<std::uint64_t>::max()))
          config.max_fps = static_cast<std::uint32_t>(std::min<std::uint64_t>(*fps, kMaxFps));
      } else if (key == "pacing") {
        if (value == "push") config.pacing = Pacing::push;
        else if (value == "ack") config.pacing = Pacing::ack;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return config;
}

awaitable<void> handle_connection(tcp::socket socket, StreamParts parts, std::string session) {
  auto reading = read_request_head(socket);
  RequestHead head = co_await std::move(reading);
  // No answer is sent; returning destroys the socket, which closes the connection.
  if (head.status == RequestHead::Status::silent) co_return;
  if (head.status == RequestHead::Status::too_large) {
    auto refusing = refuse_request(std::move(socket), "431 Request Header Fields Too Large",
                                   fmt::format("Request head too large: send at most {} bytes of headers", kMaxRequestHead));
    co_return co_await std::move(refusing);
  }
  // The checks below read this UTF-8 text, while the handlers get the bytes as received, maybe
  // with the start of a body.
  const std::string text = util::valid_utf8(head.bytes);
  // Two of them could be read one way here and another way by a peer.
  if (request_header_count(text, "host") > 1 || request_header_count(text, "origin") > 1) {
    auto refusing = refuse_request(std::move(socket), "400 Bad Request", "Duplicate Host or Origin header");
    co_return co_await std::move(refusing);
  }
  if (auto host = request_header_value(text, "host"); host && !is_loopback_host(*host)) {
    auto refusing = refuse_request(std::move(socket), "403 Forbidden",
                                   "Host not allowed: connect through localhost, 127.0.0.1 or [::1]");
    co_return co_await std::move(refusing);
  }
  if (!is_websocket_upgrade(text)) {
    HttpContext context{.tabs = parts.tabs, .engine = parts.engine, .session = std::move(session)};
    auto serving = handle_http_request(std::move(socket), std::move(head.bytes), std::move(context));
    co_return co_await std::move(serving);
  }
  // Must come before `parts` is moved into the handler.
  Feed::Receiver feed = parts.feed->subscribe();
  const ClientConfig config = config_from_upgrade(text);
  auto serving = handle_ws_client(std::move(socket), std::move(feed), config, std::move(parts), std::move(head.bytes));
  (void)co_await std::move(serving);
}

awaitable<void> accept_loop(tcp::acceptor listener, StreamParts parts, std::string session) {
  const auto executor = co_await asio::this_coro::executor;
  auto shutdown = parts.shutdown->subscribe();
  auto freed = std::make_shared<runtime::Notifier>();
  std::list<runtime::TaskHandle> connections;
  // Reads the current value, so a signal given before the loop starts ends it at once.
  while (!*shutdown.borrow()) {
    // Fresh in each round, so what is set after the race belongs to this round.
    std::optional<bool> changed;
    std::optional<tcp::socket> accepted;
    boost::system::error_code accept_error;
    // Finished tasks go first, so the size compared with the limit does not count them.
    connections.remove_if([](const runtime::TaskHandle& task) { return task.finished(); });
    {
      auto on_shutdown = wait_shutdown(shutdown, changed);
      if (connections.size() >= kMaxConnections) {
        // Further peers wait in the backlog until a connection ends.
        co_await (std::move(on_shutdown) || wait_notified(*freed));
      } else {
        auto on_accept = accept_one(listener, accepted, accept_error);
        co_await (std::move(on_shutdown) || std::move(on_accept));
      }
    }
    // A connection accepted while the signal changed is served all the same.
    if (accepted) {
      // The task gets its own copy of `parts`, whose pointers lead to the shared state, and of the
      // session name, which later connections need again.
      auto serving = serve_counted(handle_connection(std::move(*accepted), parts, session), freed);
      connections.push_back(runtime::spawn(executor, std::move(serving)));
    }
    if (changed) {
      if (!*changed) break;  // the signal's sender is gone
      continue;              // the loop's condition reads the new value
    }
    if (accept_error) {
      // A failed accept (no descriptors left, say) is dropped; a short pause
      // keeps a lasting failure from spinning.
      auto on_shutdown = wait_shutdown(shutdown, changed);
      // Raced as well, so a shutdown need not wait for the pause. A new value of true is left to
      // the loop's condition.
      co_await (std::move(on_shutdown) || pause(kAcceptRetry));
      if (changed && !*changed) break;
    }
  }
  // All are cancelled before the first is joined, so they wind down together and not one after
  // another.
  for (auto& connection : connections) connection.cancel();
  for (auto& connection : connections) {
    try {
      co_await connection.join();
    } catch (const std::exception&) {
      // How a connection ended does not matter.
    }
  }
  boost::system::error_code ignored;
  listener.close(ignored);
}

}  // namespace corvane::stream

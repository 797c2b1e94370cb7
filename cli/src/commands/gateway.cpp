/*
 * Sends requests to the gateway and lets a coroutine read the body while it is still arriving.
 * GatewayReply::open spawns the transfer and waits for the response head; the transfer's callbacks
 * queue body pieces in a shared Transfer, from which next takes them in order and rest joins them.
 * A mutex guards that state, a condition variable holds back a sender that is too fast, and a
 * notifier wakes the reader. Destroying the reply stops the transfer.
 */
#include "cli/src/commands/gateway.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/src/runtime/notifier.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::commands {
namespace {

namespace asio = boost::asio;

// Body bytes held for a slow reader before the transfer waits.
constexpr std::size_t kMaxBuffered = 1 << 20;

std::optional<std::string> unicode_env(const char* name) {
  // A value that is not valid UTF-8 is treated as if the variable were not set.
  auto value = env::get(name);
  if (value && !validation::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

// Shared by the transfer's thread (producer) and the reply's reader.
struct GatewayReply::Transfer {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  std::optional<http::ResponseHead> head;
  bool ended = false;
  bool failed = false;
  std::optional<http::Error> error;
  bool dropped = false;  // the reader is gone
  runtime::Notifier ready;
  runtime::TaskHandle task;

  bool on_head(const http::ResponseHead& value) {
    std::lock_guard lock(mutex);
    head = value;
    ready.notify_one();
    return !dropped;
  }
  bool on_body(std::string_view chunk) {
    std::unique_lock lock(mutex);
    // The limit is tested before the piece is added, so a piece of any size gets in once there is
    // room: 1,048,575 bytes held plus 16,384 make 1,064,959. This blocks the calling thread until
    // next frees room or drop is called.
    room.wait(lock, [&] { return dropped || buffered < kMaxBuffered; });
    if (dropped) return false;
    buffered += chunk.size();
    chunks.emplace_back(chunk);
    ready.notify_one();
    return true;
  }
  // The reader is gone: the transfer stops at its next callback.
  void drop() {
    {
      // Set under the mutex so that on_body cannot test the flag just before the change and then
      // sleep through the wake-up.
      std::lock_guard lock(mutex);
      dropped = true;
    }
    room.notify_all();
    task.cancel();
  }
  void on_end(const http::Outcome<http::Response>& outcome) {
    std::lock_guard lock(mutex);
    // Pieces still queued remain readable; next hands them out before it reports the end.
    ended = true;
    if (!outcome) {
      failed = true;
      error = outcome.error();
    }
    ready.notify_one();
  }
};

GatewaySettings GatewaySettings::from_env() {
  GatewaySettings settings;
  // Trailing slashes are removed so that a path beginning with "/" can be appended without
  // doubling it.
  settings.base_url = unicode_env("AI_GATEWAY_URL").value_or(std::string(kDefaultGatewayUrl));
  while (settings.base_url.ends_with('/')) settings.base_url.pop_back();
  settings.key = unicode_env("AI_GATEWAY_API_KEY");
  settings.model = unicode_env("AI_GATEWAY_MODEL");
  return settings;
}

std::shared_ptr<http::ConnectionPool> http_client() {
  // One pool for the whole process, created on first use, so requests can reuse each other's
  // connections.
  static const auto pool = std::make_shared<http::ConnectionPool>();
  return pool;
}

http::Request gateway_request(std::string method, std::string url, std::string_view key, std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", key));
  // Has to be tested before the next statement moves the body away.
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.pool = http_client();
  return request;
}

asio::awaitable<http::Outcome<std::unique_ptr<GatewayReply>>> GatewayReply::open(http::Request request) {
  auto transfer = std::make_shared<Transfer>();
  request.on_head = [transfer](const http::ResponseHead& head) { return transfer->on_head(head); };
  request.on_body = [transfer](std::string_view chunk) { return transfer->on_body(chunk); };
  // The transfer and the request are parameters, not captures: a coroutine keeps its parameters in
  // its own frame, while captures would go with the lambda when open returns.
  auto run = [](std::shared_ptr<Transfer> transfer, http::Request request) -> asio::awaitable<void> {
    auto fetching = http::fetch_async(std::move(request));
    auto outcome = co_await std::move(fetching);
    transfer->on_end(outcome);
  };
  const auto executor = co_await asio::this_coro::executor;
  auto transferring = run(transfer, std::move(request));
  transfer->task = runtime::spawn(executor, std::move(transferring));

  // Stops the transfer unless the reply takes it over.
  struct Abandon {
    std::shared_ptr<Transfer>& transfer;
    ~Abandon() {
      if (transfer) transfer->drop();
    }
  } abandon{transfer};
  for (;;) {
    {
      std::lock_guard lock(transfer->mutex);
      if (transfer->head) {
        http::ResponseHead head = *transfer->head;
        // Moving `transfer` empties the pointer that Abandon looks at, so its destructor leaves
        // the running transfer alone.
        co_return std::unique_ptr<GatewayReply>(new GatewayReply(std::move(transfer), std::move(head)));
      }
      // Reached only without a head. A transfer that fails after its head still opens, and the
      // failure shows up later in rest.
      if (transfer->ended)
        co_return std::unexpected(transfer->error.value_or(http::Error{http::ErrorKind::other, "no response", false}));
    }
    auto waiting = transfer->ready.notified();
    co_await std::move(waiting);
  }
}

GatewayReply::GatewayReply(std::shared_ptr<Transfer> transfer, http::ResponseHead head)
    : transfer_(std::move(transfer)), head_(std::move(head)) {}

GatewayReply::~GatewayReply() { transfer_->drop(); }

asio::awaitable<std::optional<std::string>> GatewayReply::next() {
  for (;;) {
    {
      std::lock_guard lock(transfer_->mutex);
      if (!transfer_->chunks.empty()) {
        std::string chunk = std::move(transfer_->chunks.front());
        transfer_->chunks.pop_front();
        transfer_->buffered -= chunk.size();
        transfer_->room.notify_one();
        co_return chunk;
      }
      if (transfer_->ended) co_return std::nullopt;
    }
    auto waiting = transfer_->ready.notified();
    co_await std::move(waiting);
  }
}

asio::awaitable<std::optional<std::string>> GatewayReply::rest() {
  std::string body;
  for (;;) {
    auto receiving = next();
    auto chunk = co_await std::move(receiving);
    if (!chunk) break;
    body += *chunk;
  }
  std::lock_guard lock(transfer_->mutex);
  // next ends the same way for a complete body and a broken one; this flag tells them apart, and a
  // partial body is not returned.
  if (transfer_->failed) co_return std::nullopt;
  co_return body;
}

}  // namespace corvane::commands

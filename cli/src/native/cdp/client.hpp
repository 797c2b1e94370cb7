#pragma once
// CdpClient: the engine's one WebSocket connection to a browser's DevTools
// endpoint, shared by every page session on it.
//
// One reader task takes the incoming frames in arrival order: replies go to
// the command waiting for their id, events to the connection's documents and
// then to their session's queue or the event broadcast, and every frame to
// the raw-frame tap while it has receivers. A keepalive task pings the peer.
// Outgoing frames are written under one write lock, one frame per holding.
//
// The tasks hold the connection's inner state, never the client: releasing
// the last handle of a client that was not closed shuts the socket down and
// ends both tasks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "adapter/documents/client_documents.hpp"
#include "cli/src/native/cdp/client_connection.hpp"
#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/wire.hpp"
#include "cli/src/runtime/bounded_queue.hpp"
#include "cli/src/runtime/broadcast.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::cdp {

// Events and raw frames are parsed once and shared by all receivers.
using EventSubscription = runtime::Broadcast<CdpEvent>::Receiver;
using RawFrameSubscription = runtime::Broadcast<RawCdpMessage>::Receiver;

inline constexpr std::size_t kBroadcastCapacity = 4096;
inline constexpr std::size_t kSessionQueueCapacity = 16;

struct ClientOptions {
  // How long a waiting command waits for its reply once written.
  std::chrono::milliseconds reply_limit{30'000};
  // Time between keepalive pings.
  std::chrono::milliseconds keepalive_interval{30'000};
};

// The connection's shared inner state, held by the client, its tasks and the
// operations in flight.
struct ClientState;

// The consumer side of one session's event queue, or of a method tap.
// Dropping it tells the reader, which then broadcasts that session's events
// again (or stops feeding the tap).
class SessionEvents {
 public:
  using Queue = runtime::BoundedQueue<SharedEvent>;

  SessionEvents() = default;
  explicit SessionEvents(std::shared_ptr<Queue> queue, std::shared_ptr<std::atomic<std::uint64_t>> dropped = nullptr)
      : queue_(std::move(queue)), dropped_(std::move(dropped)) {}
  SessionEvents(SessionEvents&&) noexcept = default;
  SessionEvents& operator=(SessionEvents&& other) noexcept;
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;
  ~SessionEvents();

  // The next event, or nothing once the queue has ended (unsubscribed or
  // replaced) and is drained.
  boost::asio::awaitable<std::optional<SharedEvent>> receive();
  std::optional<SharedEvent> try_receive();
  // Events a bounded method tap dropped since the last call.
  std::uint64_t take_dropped();

 private:
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

// What the DevTools inspect proxy holds of a client: the raw-frame tap and
// the writing side.
class InspectProxyHandle {
 public:
  // Every incoming frame from now on, untouched. While a raw receiver
  // exists the reader also reads each frame's top-level `sessionId`.
  RawFrameSubscription subscribe_raw() const;
  // Writes `text` unchanged as one frame. Fails with "CDP connection closed"
  // or "Failed to send raw CDP message: {}". Ids of raw frames must stay out
  // of the client's own range (they count up from 1).
  boost::asio::awaitable<Result<void>> send_raw(std::string text) const;

 private:
  friend class CdpClient;
  explicit InspectProxyHandle(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}
  std::shared_ptr<ClientState> state_;
};

// Whether a command failed because the document it ran in went away while
// it ran (a navigation or the target's close), as the browser words it.
inline bool navigated_away(std::string_view error) {
  return error.find("Inspected target navigated or closed") != std::string_view::npos;
}

class CdpClient {
 public:
  // Opens the connection to a DevTools WebSocket URL with optional extra
  // handshake headers and starts its reader and keepalive tasks on
  // `executor`. Fails with "Invalid WebSocket URL: {}", "CDP WebSocket
  // connect failed: {}" or "Failed to duplicate CDP socket: {}".
  static boost::asio::awaitable<Result<std::shared_ptr<CdpClient>>> connect_with_headers(
      boost::asio::any_io_executor executor, std::string url, HandshakeHeaders headers = {},
      ClientOptions options = {});

  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;
  // Without an earlier `close`: shuts the socket down, so the tasks end and
  // waiting commands fail with "CDP response channel closed".
  ~CdpClient();

  // Writes the command and waits for its reply: the result (null when the
  // reply has none) or "CDP error ({method}): {message}", "CDP command timed
  // out: {method}", "CDP connection closed", "CDP response channel closed",
  // "Failed to send CDP command: {}", "Failed to serialize CDP command: {}";
  // a command on a session that detaches before its reply fails at once
  // with "CDP error ({method}): the session detached (its target is gone)
  // before it answered". With `reply_limit`, the reply is waited for that
  // long after the write instead of the client's limit.
  boost::asio::awaitable<Result<Json>> send_command(std::string method, std::optional<Json> params = std::nullopt,
                                                    std::optional<std::string> session_id = std::nullopt,
                                                    std::optional<std::chrono::milliseconds> reply_limit = std::nullopt);
  // The same with no `params` member on the wire.
  boost::asio::awaitable<Result<Json>> send_command_no_params(std::string method,
                                                              std::optional<std::string> session_id = std::nullopt);
  // Writes the command and waits for nothing; its reply is dropped.
  boost::asio::awaitable<Result<void>> send_command_no_wait(std::string method,
                                                            std::optional<Json> params = std::nullopt,
                                                            std::optional<std::string> session_id = std::nullopt);
  // A params record (or Json) in, the result read as R (or kept as Json).
  // Adds "Failed to serialize params: {}" and "Failed to deserialize CDP
  // response for {method}: {}" to the failures of send_command.
  template <class R, class P>
  boost::asio::awaitable<Result<R>> send_command_typed(std::string method, P params,
                                                       std::optional<std::string> session_id = std::nullopt);

  // A receiver of every event broadcast from now on.
  EventSubscription subscribe();
  // The same events, but a "Page.screencastFrame" comes without its image
  // (`data`), so a receiver that reads seldom holds no frames.
  EventSubscription subscribe_without_frame_images();
  // Routes the session's events to a queue of their own (16 events; more are
  // dropped) instead of the broadcast. Ends an earlier queue of the session.
  SessionEvents subscribe_session(std::string session_id);
  // Ends the session's queue; its events are broadcast again.
  void unsubscribe_session(std::string_view session_id);
  // Every event of these methods from now on, in arrival order, in a queue
  // that never drops; the events still go to their session queue or the
  // broadcast as well. The queue ends with the connection. With a capacity,
  // an event that finds the queue full is dropped and counted instead.
  SessionEvents subscribe_methods(std::vector<std::string> methods,
                                  std::size_t capacity = std::numeric_limits<std::size_t>::max());

  // Fails with "CDP connection closed" once the connection has ended.
  Result<void> ensure_open() const;
  bool is_open() const { return ensure_open().has_value(); }

  // Ends the connection in order: closing handshake (500 ms at most), socket
  // shut down, reader stopped (500 ms at most), waiting commands failed.
  // Never fails; once it has finished, later calls return at once.
  boost::asio::awaitable<void> close();

  InspectProxyHandle inspect_proxy_handle() const;
  // The connection's frame-aware document state, fed with every event.
  const std::shared_ptr<documents::ClientDocuments>& documents() const;

 private:
  CdpClient(std::shared_ptr<ClientState> state, runtime::TaskHandle reader, runtime::TaskHandle keepalive);
  boost::asio::awaitable<void> abort_task(runtime::TaskHandle& slot);
  // Writes the command and waits for its reply frame, its result read by
  // `read` when the frame reads so; fails as send_command does before a reply
  // arrives (within `limit` of the write, the client's reply limit without).
  boost::asio::awaitable<Result<ReplyFrame>> exchange(const std::string& method, std::optional<Json> params,
                                                      std::optional<std::string> session_id, ReplyReader read,
                                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

  std::shared_ptr<ClientState> state_;
  std::mutex tasks_mutex_;
  runtime::TaskHandle reader_;
  runtime::TaskHandle keepalive_;
  std::atomic<bool> close_finished_{false};
};

template <class R, class P>
boost::asio::awaitable<Result<R>> CdpClient::send_command_typed(std::string method, P params,
                                                                std::optional<std::string> session_id) {
  std::optional<Json> value;
  try {
    if constexpr (std::is_same_v<P, Json>) value = std::move(params);
    else value = json::to_json(params);
  } catch (const std::exception& e) {
    co_return fail(fmt::format("Failed to serialize params: {}", e.what()));
  }
  auto frame = co_await exchange(method, std::move(value), std::move(session_id), &read_reply_record<R>);
  if (!frame) co_return fail(std::move(frame.error()));
  auto read = read_reply<R>(std::move(*frame));
  if (read) co_return std::move(*read);
  if (read.error().kind == ReplyFailure::Kind::Deserialize)
    co_return fail(fmt::format("Failed to deserialize CDP response for {}: {}", method, read.error().message));
  co_return fail(fmt::format("CDP error ({}): {}", method, read.error().message));
}

}  // namespace corvane::cdp

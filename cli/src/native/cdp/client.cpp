/*
 * Multiplexes concurrent commands and event streams over one DevTools WebSocket. A command draws
 * an id, parks a reply slot in ClientState, writes its frame under the write lock and suspends;
 * the reader task's handle_frame later matches a reply to that slot by id, or hands an event to
 * route for the documents, method taps, session queue and broadcasts. A parked command is settled
 * by whoever removes its entry first: the reply, the time limit, a session detach or the
 * connection's end. `closed` is set before the pending and tap tables are emptied and is checked
 * again under their mutexes, so nothing can be added behind the sweep.
 */
#include "cli/src/native/cdp/client.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/src/native/cdp/client_frames.hpp"
#include "cli/src/native/cdp/client_socket.hpp"
#include "cli/src/runtime/async_mutex.hpp"
#include "cli/src/runtime/oneshot.hpp"
#include "cli/src/runtime/watch.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::cdp {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using ReplySlot = runtime::OneShot<ReplyFrame>;

namespace {

// Applied to each wait of a close separately: stopping keepalive, the handshake and stopping the
// reader can together take up to about 1.5 s.
constexpr std::chrono::milliseconds kCloseStepLimit{500};
constexpr std::string_view kClosed = "CDP connection closed";
constexpr std::string_view kDetached = "the session detached (its target is gone) before it answered";

// Used as the right-hand branch of `||`, so a result index of 1 means that the time ran out first.
// The losing branch is cancelled.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void debug_line(std::string_view kind, std::string_view detail) {
  if (env::debug()) fmt::print(stderr, "[cdp] WebSocket {}: {}\n", kind, detail);
}

constexpr std::string_view kScreencastFrame = "Page.screencastFrame";

// The event itself, or a screencast frame's copy without its image.
SharedEvent without_image(const SharedEvent& event) {
  if (event->method != kScreencastFrame || !event->params.is_object() || !event->params.contains("data")) return event;
  // The event is const and shared with other receivers, so it can't be edited in place. Copying
  // member by member also avoids ever duplicating the large `data` string.
  Json params = Json::object();
  for (const auto& [key, value] : event->params.items())
    if (key != "data") params[key] = value;
  return std::make_shared<const CdpEvent>(CdpEvent{event->method, std::move(params), event->session_id});
}

}  // namespace

// Tasks and suspended operations each keep this alive through their own shared_ptr, so it can
// outlive the client that created it.
struct ClientState {
  ClientState(std::unique_ptr<ClientConnection> link, SocketDuplicate duplicate, ClientOptions opts)
      : connection(std::move(link)), socket(std::move(duplicate)), options(opts) {}

  std::unique_ptr<ClientConnection> connection;
  SocketDuplicate socket;
  const ClientOptions options;

  // An async mutex, because it stays held across the co_await of a write; waiting for it suspends
  // the coroutine instead of blocking the thread.
  runtime::AsyncMutex write_lock;
  std::atomic<bool> closed{false};
  runtime::Watch<bool> shutdown{false};
  std::shared_ptr<documents::ClientDocuments> documents = std::make_shared<documents::ClientDocuments>();

  // Taken after the write lock, never before it; held for one change only.
  std::mutex pending_mutex;
  // `detached` is shared with the waiting command because this entry is already gone when the
  // command wakes up and asks why its slot closed.
  struct Pending {
    ReplySlot::Sender slot;
    ReplyReader read;  // of the record the command wants
    std::optional<std::string> session_id;
    std::shared_ptr<bool> detached;  // set when the session went before the reply
  };
  std::unordered_map<std::uint64_t, Pending> pending;

  runtime::Broadcast<CdpEvent> events{kBroadcastCapacity};
  runtime::Broadcast<CdpEvent> events_without_images{kBroadcastCapacity};
  runtime::Broadcast<RawCdpMessage> raw{kBroadcastCapacity};

  std::mutex sessions_mutex;
  // At most one queue per session id. An entry whose consumer has gone stays until the next event
  // for that session finds the queue closed.
  std::unordered_map<std::string, std::shared_ptr<SessionEvents::Queue>> sessions;

  // Method taps: lossless queues fed before session routing.
  struct MethodTap {
    std::vector<std::string> methods;
    std::shared_ptr<SessionEvents::Queue> queue;
    // Shared with the consumer's SessionEvents, which reads and resets it in take_dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  };
  std::mutex taps_mutex;
  std::vector<MethodTap> taps;

  // Shared by waiting and no-wait commands, so the reply to a no-wait command can't match the id
  // of a command that is waiting.
  std::atomic<std::uint64_t> next_id{1};

  Result<void> ensure_open() const {
    if (closed.load()) return fail(std::string(kClosed));
    return {};
  }

  // Parks a reply slot; refused once the connection has ended, so no slot is
  // parked after the table was emptied for good.
  bool park(std::uint64_t id, Pending entry) {
    std::lock_guard lock(pending_mutex);
    // Checked under the same mutex that fail_pending takes: either this sees the flag, or the
    // sweep that follows the flag finds the new entry.
    if (closed.load()) return false;
    pending.insert_or_assign(id, std::move(entry));
    return true;
  }

  // The browser answers nothing more on a detached session: its waiting
  // commands fail at once instead of at the reply limit.
  void fail_session(std::string_view session_id) {
    // Declared outside the locked block so that the reply slots are destroyed, and their commands
    // woken, after pending_mutex is released.
    std::vector<Pending> dropped;
    {
      std::lock_guard lock(pending_mutex);
      for (auto entry = pending.begin(); entry != pending.end();) {
        // An entry without a session id compares unequal to any id, so commands sent to the
        // browser itself survive a detach.
        if (entry->second.session_id != session_id) {
          ++entry;
          continue;
        }
        *entry->second.detached = true;
        dropped.push_back(std::move(entry->second));
        entry = pending.erase(entry);
      }
    }
  }

  // Removing the entry is what decides who settles a command: the first caller gets the sender,
  // later ones get nothing. A caller that discards the returned sender closes the slot.
  std::optional<ReplySlot::Sender> take(std::uint64_t id) {
    std::lock_guard lock(pending_mutex);
    auto found = pending.find(id);
    if (found == pending.end()) return std::nullopt;
    ReplySlot::Sender slot = std::move(found->second.slot);
    pending.erase(found);
    return slot;
  }

  // The reply a frame that looks like one is expected as: its command's reader.
  std::optional<ExpectedReply> expected_reply(std::string_view text) {
    auto id = leading_reply_id(text);
    if (!id) return std::nullopt;
    // The entry stays parked here and only its reader is copied, so the frame is parsed without
    // holding the lock. handle_frame claims the entry afterwards with take.
    std::lock_guard lock(pending_mutex);
    auto found = pending.find(*id);
    if (found == pending.end()) return std::nullopt;
    return ExpectedReply{*id, found->second.read};
  }

  // Every waiting command finds its slot closed.
  void fail_pending() {
    // Swapped out under the lock and destroyed after it, so closing the slots doesn't happen while
    // pending_mutex is held.
    std::unordered_map<std::uint64_t, Pending> dropped;
    {
      std::lock_guard lock(pending_mutex);
      dropped.swap(pending);
    }
  }

  // The connection has ended: later sends fail, waiting ones fail at once
  // and the keepalive task stops.
  void end() {
    // Must come before the two sweeps: park and subscribe_methods read the flag under the mutexes
    // that the sweeps take, so a late entry is either refused or swept.
    closed.store(true);
    fail_pending();
    shutdown.send(true);
    close_taps();
  }

  // Under taps_mutex after `closed` is set, so no tap is added later.
  void close_taps() {
    std::lock_guard lock(taps_mutex);
    for (auto& tap : taps) tap.queue->close();
    taps.clear();
  }

  void handle_frame(std::string_view text);
  void route(SharedEvent event);
};

// A reply is read into its command's record as it is routed; one that does
// not read so goes to its command unread.
void ClientState::handle_frame(std::string_view text) {
  // The text is copied only while somebody listens, which spares the copy on ordinary traffic.
  if (raw.receiver_count() > 0) raw.send(raw_message(std::string(text)));
  auto expected = expected_reply(text);
  auto routed = route_frame(text, expected);
  switch (routed.kind) {
    case RoutedFrame::Kind::Reply:
      // The command may have timed out or been cancelled since its reader was looked up; take then
      // finds nothing and the reply is dropped.
      if (auto slot = take(routed.id)) slot->send(std::move(routed.reply));
      return;
    case RoutedFrame::Kind::Event:
      route(std::make_shared<const CdpEvent>(std::move(routed.event)));
      return;
    case RoutedFrame::Kind::Other:
      return;
  }
}

void ClientState::route(SharedEvent event) {
  // Applied before any delivery, so a consumer woken by this event finds the document state
  // already updated.
  documents->apply(*event);
  // The session that ended is named in the params; the event's own session_id is the session it
  // arrived on, which can be a different one.
  if (event->method == "Target.detachedFromTarget")
    if (const std::string* session = json::text_member(event->params, "sessionId")) fail_session(*session);
  {
    std::lock_guard lock(taps_mutex);
    // The predicate both delivers the event and decides on removal, in one pass. A full tap stays:
    // with capacity 2 and three unread events, the third is not queued and its counter becomes 1.
    std::erase_if(taps, [&](const MethodTap& tap) {
      // A tap that doesn't want this event is still checked, so an abandoned one goes away even if
      // its methods never occur again.
      if (std::ranges::find(tap.methods, event->method) == tap.methods.end()) return tap.queue->is_closed();
      const runtime::TrySend sent = tap.queue->try_send(event);
      if (sent == runtime::TrySend::full) tap.dropped->fetch_add(1);
      return sent == runtime::TrySend::closed;
    });
  }
  if (event->session_id) {
    std::lock_guard lock(sessions_mutex);
    auto found = sessions.find(*event->session_id);
    if (found != sessions.end()) {
      // A live session queue takes the event away from the broadcasts, even when it is full. With
      // a closed queue the event falls through to them, so it isn't lost along with its consumer.
      switch (found->second->try_send(event)) {
        case runtime::TrySend::sent:
        case runtime::TrySend::full:  // a slow session consumer loses its own events
          return;
        case runtime::TrySend::closed:  // its consumer is gone
          sessions.erase(found);
          break;
      }
    }
  }
  // Must run before the move below empties `event`. The reduced copy is built only when a receiver
  // exists, and events other than screencast frames are shared as they are.
  if (events_without_images.receiver_count() > 0) events_without_images.send(without_image(event));
  events.send(std::move(event));
}

namespace {

asio::awaitable<void> read_frames(std::shared_ptr<ClientState> state) {
  try {
    // Frames are handled on the link's strand as they are read: no task and
    // no hop per frame.
    std::function<void(std::string_view)> on_text = [raw_state = state.get()](std::string_view text) {
      raw_state->handle_frame(text);
    };
    auto reading = state->connection->read_each(std::move(on_text));
    ClientFrame frame = co_await std::move(reading);
    if (frame.kind == ClientFrame::Kind::error) debug_line("Error", frame.text);
    if (frame.kind == ClientFrame::Kind::close) debug_line("Close", frame.text);
  } catch (const std::exception& e) {
    debug_line("Error", e.what());
  }
  // Reached after a normal close, an error frame or an exception alike, so waiting commands don't
  // sit out their limit on a dead connection.
  state->end();
}

asio::awaitable<void> keep_alive(std::shared_ptr<ClientState> state, runtime::Watch<bool>::Receiver shutdown) {
  try {
    for (;;) {
      // Index 0 is the shutdown signal, which ends the task without waiting out the interval;
      // index 1 means that a ping is due.
      auto woke = co_await (shutdown.changed() || sleep_for(state->options.keepalive_interval));
      if (woke.index() == 0) co_return;
      auto lock = co_await state->write_lock.lock();
      // The connection may have ended while this waited for the write lock. A failed ping only
      // stops this task; it is the reader that marks the connection as ended.
      if (state->closed.load()) co_return;
      if (!co_await state->connection->ping()) co_return;
    }
  } catch (const boost::system::system_error&) {
    // cancelled
  }
}

// The closing handshake under the write lock; `done` reports its end.
asio::awaitable<void> close_handshake(std::shared_ptr<ClientState> state, runtime::OneShot<bool>::Sender done) {
  try {
    auto lock = co_await state->write_lock.lock();
    (void)co_await state->connection->close();
  } catch (const std::exception&) {
  }
  // Sent after the write lock is released and also after an exception, so close() needn't wait out
  // its limit when the handshake fails.
  done.send(true);
}

// Removes the entry of a command that stops waiting without settling it.
struct PendingGuard {
  ClientState& state;
  std::uint64_t id;
  bool done = false;
  ~PendingGuard() {
    if (!done) state.take(id);
  }
};

}  // namespace

// --- SessionEvents -----------------------------------------------------------

SessionEvents& SessionEvents::operator=(SessionEvents&& other) noexcept {
  if (this != &other) {
    // Closing the old queue is how the reader learns that its consumer is gone; merely dropping
    // the pointer would leave route filling a queue nobody reads.
    if (queue_) queue_->close();
    queue_ = std::move(other.queue_);
    dropped_ = std::move(other.dropped_);
  }
  return *this;
}

SessionEvents::~SessionEvents() {
  if (queue_) queue_->close();
}

asio::awaitable<std::optional<SharedEvent>> SessionEvents::receive() {
  if (!queue_) co_return std::nullopt;
  // The local copy keeps the queue alive while this is suspended, even if the object is reassigned
  // or destroyed meanwhile.
  auto queue = queue_;
  co_return co_await queue->receive();
}

std::optional<SharedEvent> SessionEvents::try_receive() {
  if (!queue_) return std::nullopt;
  return queue_->try_receive();
}

// Read and reset in one atomic step, so a drop counted in between isn't lost. Session queues carry
// no counter and report 0.
std::uint64_t SessionEvents::take_dropped() { return dropped_ ? dropped_->exchange(0) : 0; }

// --- InspectProxyHandle --------------------------------------------------------

RawFrameSubscription InspectProxyHandle::subscribe_raw() const { return state_->raw.subscribe(); }

asio::awaitable<Result<void>> InspectProxyHandle::send_raw(std::string text) const {
  auto state = state_;
  auto lock = co_await state->write_lock.lock();
  // Checked after the lock is obtained, since the connection can end while this waits its turn.
  if (auto open = state->ensure_open(); !open) co_return open;
  auto written = co_await state->connection->write_text(std::move(text));
  if (!written) co_return fail(fmt::format("Failed to send raw CDP message: {}", written.error()));
  co_return Result<void>{};
}

// --- CdpClient ---------------------------------------------------------------

CdpClient::CdpClient(std::shared_ptr<ClientState> state, runtime::TaskHandle reader, runtime::TaskHandle keepalive)
    : state_(std::move(state)), reader_(std::move(reader)), keepalive_(std::move(keepalive)) {}

asio::awaitable<Result<std::shared_ptr<CdpClient>>> CdpClient::connect_with_headers(asio::any_io_executor executor,
                                                                                   std::string url,
                                                                                   HandshakeHeaders headers,
                                                                                   ClientOptions options) {
  auto connection = co_await open_client_connection(executor, std::move(url), std::move(headers));
  if (!connection) co_return fail(std::move(connection.error()));
  // The duplicate lets close() and the destructor shut the socket down without going through the
  // connection object, which the reader is using. It must be taken before the connection is moved
  // into the state.
  auto duplicate = SocketDuplicate::of((*connection)->native_socket());
  if (!duplicate) co_return fail(std::move(duplicate.error()));
  auto state = std::make_shared<ClientState>(std::move(*connection), std::move(*duplicate), options);
  auto reader = runtime::spawn(executor, read_frames(state));
  // The subscription is made here and not inside the task, so it exists before the client is
  // handed out and can be closed.
  auto keepalive = runtime::spawn(executor, keep_alive(state, state->shutdown.subscribe()));
  co_return std::shared_ptr<CdpClient>(new CdpClient(std::move(state), std::move(reader), std::move(keepalive)));
}

CdpClient::~CdpClient() {
  // Only a completed close counts; one that was abandoned halfway still gets its socket shut down
  // here.
  if (close_finished_.load()) return;
  // Nobody can use the connection any more: end it now rather than when the
  // browser does. The reader sees its read fail and ends; so does keepalive.
  state_->closed.store(true);
  state_->shutdown.send(true);
  state_->socket.shutdown();
}

asio::awaitable<Result<Json>> CdpClient::send_command(std::string method, std::optional<Json> params,
                                                      std::optional<std::string> session_id,
                                                      std::optional<std::chrono::milliseconds> reply_limit) {
  auto frame =
      co_await exchange(method, std::move(params), std::move(session_id), &read_reply_record<Json>, reply_limit);
  if (!frame) co_return fail(std::move(frame.error()));
  auto value = read_reply<Json>(std::move(*frame));
  if (!value) co_return fail(fmt::format("CDP error ({}): {}", method, value.error().message));
  co_return std::move(*value);
}

// `method` is held by reference across every suspension, so the caller must keep the string alive
// until this completes; send_command does so with its own parameter.
asio::awaitable<Result<ReplyFrame>> CdpClient::exchange(const std::string& method, std::optional<Json> params,
                                                        std::optional<std::string> session_id, ReplyReader read,
                                                        std::optional<std::chrono::milliseconds> limit) {
  auto state = state_;
  const std::uint64_t id = state->next_id.fetch_add(1);
  // The session id is copied and not moved because the parked entry needs it as well, to be found
  // by fail_session.
  auto text = to_text(CdpCommand{id, method, std::move(params), session_id});
  if (!text) co_return fail(fmt::format("Failed to serialize CDP command: {}", text.error()));

  auto [slot, reply] = ReplySlot::create();
  auto detached = std::make_shared<bool>(false);
  // Declared after `state`, so it is destroyed first and its reference stays valid.
  PendingGuard guard{*state, id};
  {
    auto lock = co_await state->write_lock.lock();
    // Parked before the write because the reply can be routed before write_text resumes this
    // coroutine; parking afterwards could lose it.
    if (!state->ensure_open() || !state->park(id, {std::move(slot), read, std::move(session_id), detached})) {
      guard.done = true;
      co_return fail(std::string(kClosed));
    }
    auto written = co_await state->connection->write_text(std::move(*text));
    if (!written) {
      state->take(id);
      guard.done = true;
      co_return fail(fmt::format("Failed to send CDP command: {}", written.error()));
    }
  }

  // The limit takes the entry out, which closes the reply slot.
  auto timed_out = std::make_shared<bool>(false);
  // Started only after the write, so time spent queueing for the write lock doesn't count. With a
  // limit of 2000 ms and 300 ms of queueing, the command still has 2000 ms for its reply.
  asio::steady_timer limit_timer(co_await asio::this_coro::executor, limit.value_or(state->options.reply_limit));
  // A timer that fires just as the reply arrives is harmless: take finds no entry, so the flag
  // stays false.
  limit_timer.async_wait([state, id, timed_out](boost::system::error_code ec) {
    if (!ec && state->take(id)) *timed_out = true;
  });
  auto received = co_await reply.receive();
  limit_timer.cancel();
  guard.done = true;
  // Expiry, detach and the connection's end all show up as a closed slot, and the flags tell them
  // apart. Each flag goes with a removal of the entry, so neither can be set for a command whose
  // reply was taken.
  if (*timed_out) co_return fail(fmt::format("CDP command timed out: {}", method));
  if (*detached) co_return fail(fmt::format("CDP error ({}): {}", method, kDetached));
  if (!received) co_return fail("CDP response channel closed");
  co_return std::move(*received);
}

asio::awaitable<Result<Json>> CdpClient::send_command_no_params(std::string method,
                                                                std::optional<std::string> session_id) {
  co_return co_await send_command(std::move(method), std::nullopt, std::move(session_id));
}

asio::awaitable<Result<void>> CdpClient::send_command_no_wait(std::string method, std::optional<Json> params,
                                                              std::optional<std::string> session_id) {
  auto state = state_;
  // Nothing is parked under this id, so handle_frame finds no slot for the reply and discards it.
  const std::uint64_t id = state->next_id.fetch_add(1);
  auto text = to_text(CdpCommand{id, std::move(method), std::move(params), std::move(session_id)});
  if (!text) co_return fail(fmt::format("Failed to serialize CDP command: {}", text.error()));
  auto lock = co_await state->write_lock.lock();
  if (auto open = state->ensure_open(); !open) co_return open;
  auto written = co_await state->connection->write_text(std::move(*text));
  if (!written) co_return fail(fmt::format("Failed to send CDP command: {}", written.error()));
  co_return Result<void>{};
}

EventSubscription CdpClient::subscribe() { return state_->events.subscribe(); }

EventSubscription CdpClient::subscribe_without_frame_images() { return state_->events_without_images.subscribe(); }

SessionEvents CdpClient::subscribe_session(std::string session_id) {
  auto queue = std::make_shared<SessionEvents::Queue>(kSessionQueueCapacity);
  std::shared_ptr<SessionEvents::Queue> replaced;
  {
    std::lock_guard lock(state_->sessions_mutex);
    auto& entry = state_->sessions[std::move(session_id)];
    // For a session without a queue the map has just created a null entry, so `replaced` stays
    // null. The old consumer's destructor closes only its own queue and can't disturb the new one.
    replaced = std::exchange(entry, queue);
  }
  if (replaced) replaced->close();
  return SessionEvents(std::move(queue));
}

void CdpClient::unsubscribe_session(std::string_view session_id) {
  std::shared_ptr<SessionEvents::Queue> removed;
  {
    std::lock_guard lock(state_->sessions_mutex);
    auto found = state_->sessions.find(std::string(session_id));
    if (found == state_->sessions.end()) return;
    removed = std::move(found->second);
    state_->sessions.erase(found);
  }
  removed->close();
}

SessionEvents CdpClient::subscribe_methods(std::vector<std::string> methods, std::size_t capacity) {
  auto queue = std::make_shared<SessionEvents::Queue>(capacity);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::lock_guard lock(state_->taps_mutex);
  // On an ended connection the caller gets a queue that is already closed, so its receive finishes
  // instead of waiting for events that can't come.
  if (state_->closed.load()) queue->close();
  else state_->taps.push_back({std::move(methods), queue, dropped});
  return SessionEvents(std::move(queue), std::move(dropped));
}

Result<void> CdpClient::ensure_open() const { return state_->ensure_open(); }

InspectProxyHandle CdpClient::inspect_proxy_handle() const { return InspectProxyHandle(state_); }

// The reference points into the shared state; a caller that may outlive the client must copy the
// shared_ptr.
const std::shared_ptr<documents::ClientDocuments>& CdpClient::documents() const { return state_->documents; }

asio::awaitable<void> CdpClient::abort_task(runtime::TaskHandle& slot) {
  runtime::TaskHandle task;
  {
    std::lock_guard lock(tasks_mutex_);
    // Moving the handle out under the mutex gives the task to one caller; an overlapping close
    // finds the slot empty and skips it.
    task = std::move(slot);
  }
  if (!task.valid()) co_return;
  task.cancel();
  try {
    auto joined = co_await (task.join() || sleep_for(kCloseStepLimit));
    if (joined.index() == 1) task.detach();  // left to end on its own
  } catch (const std::exception&) {
    // its outcome does not matter
  }
}

asio::awaitable<void> CdpClient::close() {
  if (close_finished_.load()) co_return;
  auto state = state_;
  state->closed.store(true);
  // Keepalive is stopped before the handshake so that it doesn't compete for the write lock or
  // ping a closing connection.
  state->shutdown.send(true);
  co_await abort_task(keepalive_);

  auto [done, finished] = runtime::OneShot<bool>::create();
  // Runs as a separate coroutine with its own hold on the state, so a write lock that stays busy
  // or a silent peer delays close() by no more than the limit.
  asio::co_spawn(co_await asio::this_coro::executor, close_handshake(state, std::move(done)), asio::detached);
  co_await (finished.receive() || sleep_for(kCloseStepLimit));

  // Has to follow the handshake, which still needs the socket for its close frame; it also makes a
  // pending read end before the reader is stopped.
  state->socket.shutdown();
  co_await abort_task(reader_);
  // Repeats the work of end() in case the reader hasn't got that far within its limit. Both calls
  // do nothing on tables that are already empty.
  state->fail_pending();
  state->close_taps();
  close_finished_.store(true);
}

}  // namespace corvane::cdp

/*
 * Runs one coroutine that alternates between waiting unbound and serving a binding, a snapshot of
 * protocol client, session and viewport size. Watcher tasks never touch the binding: they set a
 * flag or fill the seed box and ring a shared notifier, and the loop then reads the state itself.
 * Events pass from the carried queue, then the receiver, through the handlers to the frames
 * channel and the feed. A binding ends when the snapshot no longer matches, the dashboard clients
 * are gone, the connection closes or shutdown arrives.
 */
#include "cli/src/native/stream/cdp_loop.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "cli/src/native/network/console_args.hpp"
#include "cli/src/runtime/task.hpp"

namespace corvane::stream {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// Bounds the in-document navigations held while the main frame id is unknown; a 65th pushes out
// the oldest, so the latest addresses are kept.
constexpr std::size_t kPendingNavigations = 64;
constexpr auto kSeedRetry = 250ms;
constexpr auto kSeedLimit = 1s;

using json::member;

// Unsigned JSON numbers count as integers too, so the first test excludes them and the second
// admits only those up to INT64_MAX. 9223372036854775808 gives none instead of turning negative,
// and the float 3.0 gives none as well.
std::optional<std::int64_t> int64_of(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  return std::nullopt;
}

double number_or(const Json* metadata, std::string_view key, double fallback) {
  const Json* value = metadata ? member(*metadata, key) : nullptr;
  return value && value->is_number() ? value->get<double>() : fallback;
}

// An in-document navigation that came before the main frame id was known. The session is the
// event's own, which publish_url() checks against the session bound at the time of publishing.
struct PendingNavigation {
  std::optional<std::string> session;
  std::string frame_id;
  std::string url;
};

// The events that survive a rebinding to the same protocol client.
struct Carried {
  // Events already taken out of the receiver, thus older than what it still holds; they are
  // handled first.
  std::deque<cdp::SharedEvent> queue;
  std::shared_ptr<cdp::CdpClient> client;
  cdp::EventSubscription receiver;
};

// The loop's state while bound.
struct Binding {
  std::shared_ptr<cdp::CdpClient> client;
  // Session, width and height are the values read at binding. changed_or_gone() compares them with
  // the shared slots, and frames are labelled with this size.
  std::optional<std::string> session;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string engine;
  bool chrome = false;          // tracks main frames and in-document navigations
  bool own_screencast = false;  // the loop started the screencast and stops it
  bool recording = false;
  std::deque<cdp::SharedEvent> queue;
  cdp::EventSubscription receiver;
  // Empty means unknown; in-document navigations are then held in `pending_navigations`.
  std::string main_frame;
  std::deque<PendingNavigation> pending_navigations;
  // The main-frame lookup runs as a task of its own that reports into
  // `seed_box`; the generation tells a current report from a stale one.
  std::shared_ptr<struct SeedBox> seed_box;
  runtime::TaskHandle seed;
  runtime::TaskHandle doorbell;  // rings the loop when an event arrives
  // Keeps further in-document navigations from starting a second lookup while one is running.
  bool seed_in_flight = false;
  std::uint64_t seed_generation = 0;
};

struct SeedReport {
  std::uint64_t generation;
  // None when the lookup failed, timed out or found no id.
  std::optional<std::string> frame;
};

// The loop's one wake-up and what its watchers hand it: a wake-up of the
// server's notifier, the shutdown signal's sender gone. Events are read from
// the loop's own receiver without waiting; a watcher with a subscription of
// its own only rings when one arrives.
struct LoopSignals {
  runtime::Notifier wake;
  // Tells a change of server state from other rings: events and seed reports use the same
  // notifier, and only this flag makes the loop read clients, session and size again.
  std::atomic<bool> woke{false};
  // Counts as shutdown, since nobody is left who could announce it.
  std::atomic<bool> shutdown_gone{false};
};

struct SeedBox {
  std::mutex mutex;
  std::optional<SeedReport> report;

  std::optional<SeedReport> take() {
    std::lock_guard lock(mutex);
    return std::exchange(report, std::nullopt);
  }
};

awaitable<void> seed_task(std::shared_ptr<SeedBox> box, std::shared_ptr<LoopSignals> signals,
                          std::shared_ptr<cdp::CdpClient> client, std::optional<std::string> session,
                          std::uint64_t generation, std::chrono::milliseconds delay) {
  auto seeding = seed_main_frame_id(std::move(client), std::move(session), delay, true);
  std::optional<std::string> frame = co_await std::move(seeding);
  {
    std::lock_guard lock(box->mutex);
    box->report = SeedReport{generation, std::move(frame)};
  }
  // Rings after the report is stored and the lock released; a loop woken earlier could find the
  // box empty and go back to sleep.
  signals->wake.notify_one();
}

awaitable<void> watch_wake(std::shared_ptr<runtime::Notifier> wake, std::shared_ptr<LoopSignals> signals) {
  for (;;) {
    co_await wake->notified();
    // Raised before the ring so that the woken loop finds it. Several wake-ups may merge into one,
    // which loses nothing because the loop reads the whole state again.
    signals->woke = true;
    signals->wake.notify_one();
  }
}

awaitable<void> watch_shutdown(runtime::Watch<bool>::Receiver shutdown, std::shared_ptr<LoopSignals> signals) {
  for (;;) {
    const bool changed = co_await shutdown.changed();
    // No further change can come without a sender, so the watcher records this, rings a last time
    // and ends.
    if (!changed) signals->shutdown_gone = true;
    signals->wake.notify_one();
    if (!changed) co_return;
  }
}

awaitable<void> watch_events(cdp::EventSubscription events, std::shared_ptr<LoopSignals> signals) {
  for (;;) {
    // The event itself is dropped here. Lag rings too and the watcher goes on; a closed
    // subscription ends it after one last ring, which lets the loop meet the closing on its own
    // receiver.
    auto received = co_await events.receive();
    signals->wake.notify_one();
    if (!received && received.error().closed()) co_return;
  }
}

// The timer is set to the last time point the clock has, so the wait ends only by cancellation.
awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// Holds what outlasts a binding: the server's parts, the signals, the watcher handles and the
// carried events. run() is the outer loop and owns each Binding that run_bound() serves by
// reference.
class EventLoop {
 public:
  explicit EventLoop(StreamParts parts) : parts_(std::move(parts)), signals_(std::make_shared<LoopSignals>()) {}

  awaitable<void> run() {
    executor_ = runtime::base_executor(co_await asio::this_coro::executor);
    wake_watch_ = runtime::spawn(executor_, watch_wake(parts_.wake, signals_));
    shutdown_watch_ = runtime::spawn(executor_, watch_shutdown(parts_.shutdown->subscribe(), signals_));
    for (;;) {
      if (shutting_down()) co_return;
      // The flag is consumed before the state is read, so a change announced during the reads
      // raises it again and is seen on a later turn. A ring without the flag only leads back to
      // the shutdown check.
      if (!signals_->woke.exchange(false)) {
        co_await signals_->wake.notified();
        continue;
      }

      const std::uint64_t clients = co_await runtime::read_value(*parts_.client_count);
      auto locking = parts_.client->lock.read();
      auto client_guard = co_await std::move(locking);
      std::shared_ptr<cdp::CdpClient> client = parts_.client->value;
      if (clients == 0 || !client) {
        // Drops the carried events, so a later binding starts from a fresh subscription.
        carried_.reset();
        continue;
      }
      Binding bound = bind(std::move(client));
      // Released before run_bound(), or this read lock would keep writers off the client slot for
      // as long as the binding lasts.
      client_guard.unlock();
      auto running = run_bound(bound);
      co_await std::move(running);
      parts_.coverage->set_forwarding(false);
      // Set by stop_on_shutdown(); after any other ending the loop waits for the next wake-up and
      // binds again.
      if (ended_) co_return;
    }
  }

 private:
  bool shutting_down() const { return *parts_.shutdown->borrow() || signals_->shutdown_gone.load(); }

  // Takes the carried events when they belong to `client`; the caller holds
  // the bound-client slot until this returns.
  Binding bind(std::shared_ptr<cdp::CdpClient> client) {
    Binding b;
    if (carried_ && carried_->client == client) {
      // The old receiver moves along with the queue instead of being replaced by a new
      // subscription, so events that arrived between the two bindings are kept, in order.
      b.queue = std::move(carried_->queue);
      b.receiver = std::move(carried_->receiver);
    } else {
      b.receiver = client->subscribe();
    }
    carried_.reset();
    // Subscribed after the loop's own receiver. An event landing between the two rings nothing,
    // but run_bound() polls its receiver before it first sleeps and finds the event there.
    b.doorbell = runtime::spawn(executor_, watch_events(client->subscribe(), signals_));
    b.client = std::move(client);
    return b;
  }

  // Takes the snapshot, starts a screencast if none is running, then serves by priority: seed
  // report, shutdown, state change, and last a single event. Each turn goes back to the top, so a
  // long run of events cannot hold up a shutdown or a rebinding.
  awaitable<void> run_bound(Binding& b) {
    b.session = co_await runtime::read_value(*parts_.session);
    b.width = co_await runtime::read_value(*parts_.viewport_width);
    b.height = co_await runtime::read_value(*parts_.viewport_height);
    b.engine = co_await runtime::read_value(*parts_.engine);
    b.chrome = b.engine == "chrome";
    // A screencast already running (the screencast commands) is left to its
    // owner; its frames are still taken.
    const bool borrowed = co_await runtime::read_value(*parts_.screencasting);
    b.own_screencast = b.chrome && !borrowed;
    if (b.own_screencast) {
      Json params{{"format", "jpeg"},
                  {"quality", parts_.config->quality},
                  {"maxWidth", parts_.config->max_width.value_or(b.width)},
                  {"maxHeight", parts_.config->max_height.value_or(b.height)},
                  {"everyNthFrame", 1}};
      // The reply is ignored, so a refused start leaves the binding running for navigations,
      // console messages and page errors.
      auto starting = b.client->send_command("Page.startScreencast", std::move(params), b.session);
      (void)co_await std::move(starting);
    }
    // The status names a borrowed screencast only for chrome, while the flag stored below keeps
    // what its owner set: with another engine and the flag already true, the status says false and
    // the flag stays true.
    const bool screencasting = b.own_screencast || (borrowed && b.chrome);
    auto flagging = runtime::store_value(*parts_.screencasting, b.own_screencast || borrowed);
    co_await std::move(flagging);
    b.recording = co_await runtime::read_value(*parts_.recording);
    parts_.feed->send(status_message(true, screencasting, b.width, b.height, b.engine, b.recording));
    parts_.coverage->set_forwarding(true);
    b.seed_box = std::make_shared<SeedBox>();
    // A new binding does not know its main frame, so it asks at once and serves events meanwhile.
    if (b.chrome) co_await restart_seed(b, 0ms);

    for (;;) {
      if (auto report = b.seed_box->take()) {
        // A report of an older generation belongs to a lookup that has since been replaced and is
        // dropped.
        if (report->generation == b.seed_generation) {
          auto seeding = seed_finished(b, std::move(report->frame));
          co_await std::move(seeding);
        }
        continue;
      }
      if (shutting_down()) {
        auto stopping = stop_on_shutdown(b);
        co_await std::move(stopping);
        co_return;
      }
      if (signals_->woke.exchange(false)) {
        auto checking = changed_or_gone(b);
        const bool ended = co_await std::move(checking);
        if (ended) co_return;
        continue;
      }

      cdp::SharedEvent event;
      if (!b.queue.empty()) {
        event = std::move(b.queue.front());
        b.queue.pop_front();
      } else {
        auto received = b.receiver.try_receive();
        if (received) {
          event = std::move(*received);
        } else if (received.error().closed()) {  // the connection ended: nothing to stop
          // No command can be sent any more, but the flag must still go down: the next binding
          // would take it for somebody else's screencast and not start its own.
          if (b.own_screencast) {
            auto clearing = runtime::store_value(*parts_.screencasting, false);
            co_await std::move(clearing);
          }
          co_return;
        } else if (received.error().lagged()) {
          continue;  // events lost to lag
        } else {
          // Reached only when queue and receiver are both empty. Any watcher's ring wakes the
          // loop, which then checks everything from the top.
          co_await signals_->wake.notified();
          continue;
        }
      }
      // Awaited before the next event is taken, so events are handled strictly one after another.
      auto handling = handle(b, *event);
      co_await std::move(handling);
    }
  }

  // A wake-up while bound: no client left, or another client, session or
  // viewport, ends the binding (true).
  awaitable<bool> changed_or_gone(Binding& b) {
    const std::uint64_t clients = co_await runtime::read_value(*parts_.client_count);
    const std::optional<std::string> session = co_await runtime::read_value(*parts_.session);
    if (clients == 0) {
      // Stops on the session the screencast was started on, even if the shared slot already names
      // another.
      auto stopping = stop_own(b, b.session);
      co_await std::move(stopping);
      carried_.reset();
      co_return true;
    }
    std::shared_ptr<cdp::CdpClient> bound = co_await runtime::read_value(*parts_.client);
    const bool client_changed = bound != b.client;
    const std::uint32_t width = co_await runtime::read_value(*parts_.viewport_width);
    const std::uint32_t height = co_await runtime::read_value(*parts_.viewport_height);
    // The wake-up concerned something this binding does not depend on.
    if (!client_changed && session == b.session && width == b.width && height == b.height) co_return false;
    // A null frame replaces the last one, which shows the old client, session or size.
    parts_.frames->send(nullptr);
    auto stopping = stop_own(b, b.session);
    co_await std::move(stopping);
    if (!client_changed) {
      // Drained after the stop command has been awaited, so frames that arrived until then are
      // discarded too. The rest goes behind the events already queued, which keeps their order.
      preserve_queued_non_frame_events(b.receiver, b.queue);
      carried_.emplace(Carried{std::move(b.queue), b.client, std::move(b.receiver)});
    }
    // The flag that led here is already consumed. Ringing the server's notifier makes watch_wake()
    // raise it again; otherwise run() would sleep until some other change.
    parts_.wake->notify_one();  // bind again at once
    co_return true;
  }

  // Stops the loop's own screencast and clears the flag it set.
  awaitable<void> stop_own(Binding& b, std::optional<std::string> session) {
    // A borrowed screencast, or one already stopped, is left alone together with its flag.
    if (!b.own_screencast) co_return;
    auto stopping = b.client->send_command_no_params("Page.stopScreencast", std::move(session));
    (void)co_await std::move(stopping);
    // Must be done before the next binding reads the flag, or that binding would treat the loop's
    // own former screencast as borrowed.
    auto clearing = runtime::store_value(*parts_.screencasting, false);
    co_await std::move(clearing);
    b.own_screencast = false;
  }

  awaitable<void> stop_on_shutdown(Binding& b) {
    std::optional<std::string> session = co_await runtime::read_value(*parts_.session);
    auto stopping = stop_own(b, std::move(session));
    co_await std::move(stopping);
    // Makes run() return instead of waiting for another binding.
    ended_ = true;
  }

  // Runs the lookup beside the loop, so events are handled while the reply is awaited. Raising the
  // generation first makes reports of earlier lookups stale. The task gets shared pointers and
  // copies, never a reference to the Binding, which may be gone before it finishes.
  awaitable<void> restart_seed(Binding& b, std::chrono::milliseconds delay) {
    const std::uint64_t generation = ++b.seed_generation;
    b.seed_in_flight = true;
    auto executor = co_await asio::this_coro::executor;
    auto task = seed_task(b.seed_box, signals_, b.client, b.session, generation, delay);
    b.seed = runtime::spawn(executor, std::move(task));
  }

  awaitable<void> seed_finished(Binding& b, std::optional<std::string> frame) {
    b.seed_in_flight = false;
    // A Page.frameNavigated event handled in the meantime has already set the id, and the lookup
    // must not replace it.
    if (b.main_frame.empty() && frame) b.main_frame = std::move(*frame);
    if (!b.main_frame.empty()) {
      // Moved out first because publishing suspends. With main frame A and navigations held for A,
      // B and A, the two for A are published in order and the one for B is dropped.
      std::deque<PendingNavigation> pending = std::move(b.pending_navigations);
      b.pending_navigations.clear();
      for (auto& navigation : pending) {
        if (navigation.frame_id != b.main_frame) continue;
        auto publishing = publish_url(parts_, std::move(navigation.url), std::move(navigation.session));
        co_await std::move(publishing);
      }
    } else if (!b.pending_navigations.empty()) {
      // Asks again only while navigations are held; with none, the next in-document navigation
      // starts the lookup.
      co_await restart_seed(b, kSeedRetry);
    }
  }

  awaitable<void> handle(Binding& b, const cdp::CdpEvent& event) {
    if (event.method == "Page.screencastFrame") {
      auto framing = on_frame(b, event);
      co_await std::move(framing);
    } else if (event.method == "Page.frameNavigated") {
      auto navigating = on_frame_navigated(b, event);
      co_await std::move(navigating);
    } else if (event.method == "Page.navigatedWithinDocument") {
      auto navigating = on_navigated_within_document(b, event);
      co_await std::move(navigating);
    } else if (event.method == "Runtime.consoleAPICalled") {
      on_console(event.params);
    } else if (event.method == "Runtime.exceptionThrown") {
      on_exception(event.params);
    }
  }

  awaitable<void> on_frame(Binding& b, const cdp::CdpEvent& event) {
    if (!session_matches(b.session, event.session_id)) co_return;
    {
      // The shared session may have changed since the binding was made, before the loop has acted
      // on the wake-up; such a frame is neither acknowledged nor published.
      auto slot = co_await runtime::read_value(*parts_.session);
      if (!session_matches(slot, event.session_id)) co_return;
    }
    // This "sessionId" is the screencast's number for the frame, not the protocol session the
    // event came on. The browser holds back further frames until earlier ones are acknowledged, so
    // the answer goes out even when the image data turns out to be missing.
    if (auto frame = int64_of(member(event.params, "sessionId"))) {
      parts_.coverage->note_ack(event.session_id, *frame);
      auto acking = b.client->send_command("Page.screencastFrameAck", Json{{"sessionId", *frame}}, event.session_id);
      (void)co_await std::move(acking);
    }
    const std::string* data = json::text_member(event.params, "data");
    if (!data) co_return;
    // Taken before the last check below, so a frame dropped there leaves a gap in the published
    // numbers.
    const std::uint64_t seq = FRAME_SEQ.fetch_add(1) + 1;
    const Json* metadata = member(event.params, "metadata");
    // Built before the locks are taken, to keep them short.
    std::string message = frame_message(*data, metadata, seq, b.width, b.height);

    // All four locks are held together through the send, so nothing can change between check and
    // publication. Other code that takes several of them needs the same order, client, session,
    // width, height, or two tasks could block each other.
    auto locking_client = parts_.client->lock.read();
    auto client_guard = co_await std::move(locking_client);
    auto locking_session = parts_.session->lock.read();
    auto session_guard = co_await std::move(locking_session);
    auto locking_width = parts_.viewport_width->lock.lock();
    auto width_guard = co_await std::move(locking_width);
    auto locking_height = parts_.viewport_height->lock.lock();
    auto height_guard = co_await std::move(locking_height);
    // Awaiting the acknowledgement leaves time for a change: if the width went from 1280 to 800
    // meanwhile, the message labelled 1280 is dropped.
    if (parts_.client->value == b.client && parts_.session->value &&
        session_matches(parts_.session->value, event.session_id) && parts_.viewport_width->value == b.width &&
        parts_.viewport_height->value == b.height)
      parts_.frames->send(std::make_shared<const StreamFrame>(StreamFrame{seq, std::move(message)}));
  }

  awaitable<void> on_frame_navigated(Binding& b, const cdp::CdpEvent& event) {
    const Json* frame = member(event.params, "frame");
    if (!frame || !frame->is_object()) co_return;
    const std::string* parent = json::text_member(*frame, "parentId");
    // Only a child frame carries a parent id.
    const bool main = !parent || parent->empty();
    if (!b.session || !main || !session_matches(b.session, event.session_id)) co_return;
    if (b.chrome) {
      // A full navigation makes the held in-document ones outdated and names the main frame
      // itself. Without an id the frame counts as unknown again.
      b.pending_navigations.clear();
      const std::string* id = json::text_member(*frame, "id");
      b.main_frame = id ? *id : std::string();
    }
    // Published for every engine; only the frame tracking above is limited to chrome.
    if (const std::string* url = json::text_member(*frame, "url")) {
      auto publishing = publish_url(parts_, *url, event.session_id);
      co_await std::move(publishing);
    }
  }

  // The event names its frame but not whether that is the main one, so it can be judged only
  // against the known main frame id, and is held until there is one.
  awaitable<void> on_navigated_within_document(Binding& b, const cdp::CdpEvent& event) {
    if (!b.chrome || !session_matches(b.session, event.session_id)) co_return;
    const std::string* frame_id = json::text_member(event.params, "frameId");
    const std::string* url = json::text_member(event.params, "url");
    if (!frame_id || !url) co_return;
    if (b.main_frame.empty()) {
      if (b.pending_navigations.size() == kPendingNavigations) b.pending_navigations.pop_front();
      b.pending_navigations.push_back(PendingNavigation{event.session_id, *frame_id, *url});
      // A lookup already running will publish the held navigations when it reports.
      if (!b.seed_in_flight) co_await restart_seed(b, 0ms);
    } else if (b.main_frame == *frame_id) {
      auto publishing = publish_url(parts_, *url, event.session_id);
      co_await std::move(publishing);
    }
  }

  void on_console(const Json& params) {
    const std::string* type = json::text_member(params, "type");
    const Json* given = member(params, "args");
    // Missing or malformed arguments count as none; if the formatted text is empty, nothing is
    // sent.
    Json args = given && given->is_array() ? *given : Json::array();
    std::string text = network::format_console_args(args);
    if (text.empty()) return;
    parts_.feed->send(console_message(type ? *type : "log", text, args));
  }

  void on_exception(const Json& params) {
    const Json* details = member(params, "exceptionDetails");
    std::string text = "Unknown error";
    std::optional<std::int64_t> line, column;
    if (details && details->is_object()) {
      const Json* exception = member(*details, "exception");
      const std::string* description = exception ? json::text_member(*exception, "description") : nullptr;
      const std::string* plain = json::text_member(*details, "text");
      // The exception's description comes first because the plain text is often just "Uncaught".
      if (description) text = *description;
      else if (plain) text = *plain;
      line = int64_of(member(*details, "lineNumber"));
      column = int64_of(member(*details, "columnNumber"));
    }
    parts_.feed->send(page_error_message(text, line, column));
  }

  StreamParts parts_;
  std::shared_ptr<LoopSignals> signals_;
  asio::any_io_executor executor_;
  runtime::TaskHandle wake_watch_;
  runtime::TaskHandle shutdown_watch_;
  // Filled when a binding ends with its client unchanged, and emptied by the next bind().
  std::optional<Carried> carried_;
  bool ended_ = false;
};

}  // namespace

bool session_matches(const std::optional<std::string>& expected, const std::optional<std::string>& actual) {
  if (!expected) return false;
  if (expected->empty()) return !actual || actual->empty();
  return actual && *actual == *expected;
}

std::optional<std::string> main_frame_id(const Json& reply) {
  const Json* tree = member(reply, "frameTree");
  const Json* frame = tree ? member(*tree, "frame") : nullptr;
  const std::string* id = frame ? json::text_member(*frame, "id") : nullptr;
  if (!id) return std::nullopt;
  return *id;
}

std::uint64_t frame_timestamp_ms(const Json* metadata) {
  const Json* value = metadata && metadata->is_object() ? member(*metadata, "timestamp") : nullptr;
  if (!value || !value->is_number()) return 0;
  const double seconds = value->get<double>();
  // Written as a negation so that NaN gives 0 too.
  if (!(seconds > 0)) return 0;
  const double ms = seconds * 1000;
  // The literal rounds to 2^64 as a double, the first value that no longer fits, and converting it
  // would be undefined. Below it the fraction is cut off: 1.2345 seconds give 1234.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::string frame_message(const std::string& data, const Json* metadata, std::uint64_t seq, std::uint32_t width,
                          std::uint32_t height) {
  // Metadata that is not an object counts as absent and gives offsets of 0, a scale of 1 and
  // timestamp 0. The device size comes from the binding, not from the metadata.
  const Json* meta = metadata && metadata->is_object() ? metadata : nullptr;
  const std::string meta_text = json::dump(Json{{"deviceWidth", width},
                                                {"deviceHeight", height},
                                                {"offsetTop", number_or(meta, "offsetTop", 0.0)},
                                                {"pageScaleFactor", number_or(meta, "pageScaleFactor", 1.0)},
                                                {"scrollOffsetX", number_or(meta, "scrollOffsetX", 0.0)},
                                                {"scrollOffsetY", number_or(meta, "scrollOffsetY", 0.0)},
                                                {"timestamp", frame_timestamp_ms(meta)}});
  // The image text (base64) is written as it is, without a copy into a JSON
  // value first; text that would need escaping goes through the writer.
  const bool plain = std::all_of(data.begin(), data.end(), [](char c) {
    // JSON lets these bytes stand unescaped. Base64 consists of letters, digits, '+', '/' and '=',
    // so it passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
  });
  std::string message;
  // The fixed text and the two quotes take 45 bytes, which leaves 19 for the digits of `seq`, so
  // the plain path normally appends without growing the string.
  message.reserve(data.size() + meta_text.size() + 64);
  message += R"({"data":)";
  if (plain) {
    message += '"';
    message += data;
    message += '"';
  } else {
    message += json::dump(Json(data));
  }
  message += R"(,"metadata":)";
  message += meta_text;
  message += R"(,"seq":)";
  message += std::to_string(seq);
  message += R"(,"type":"frame"})";
  return message;
}

// The session lock is held until the message is sent, so the session cannot change between the
// check and the announcement. The tabs lock is taken inside it and released before the send.
awaitable<void> publish_url(const StreamParts& parts, std::string url, std::optional<std::string> event_session) {
  auto locking_session = parts.session->lock.read();
  auto session_guard = co_await std::move(locking_session);
  if (!parts.session->value || !session_matches(parts.session->value, event_session)) co_return;
  {
    auto locking_tabs = parts.tabs->lock.write();
    auto tabs_guard = co_await std::move(locking_tabs);
    if (parts.tabs->value.is_array())
      for (Json& tab : parts.tabs->value)
        if (tab.is_object() && tab.value("active", Json(false)) == Json(true)) tab["url"] = url;
  }
  parts.feed->send(json::dump(Json{{"type", "url"}, {"url", url}, {"timestamp", timestamp_ms()}}));
}

awaitable<std::optional<std::string>> seed_main_frame_id(std::shared_ptr<cdp::CdpClient> client,
                                                         std::optional<std::string> session,
                                                         std::chrono::milliseconds delay, bool enabled) {
  if (!enabled) {
    co_await wait_forever();
    co_return std::nullopt;
  }
  if (delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Started after the delay, so the limit covers only the reply; a retry may take 250 ms plus one
  // second.
  asio::steady_timer limit(co_await asio::this_coro::executor, kSeedLimit);
  auto asking = client->send_command_no_params("Page.getFrameTree", std::move(session));
  // As a tuple the timer's outcome is a value, not an exception, also when the timer is cancelled
  // because the reply came first.
  auto timing = limit.async_wait(asio::as_tuple(asio::use_awaitable));
  auto raced = co_await (std::move(asking) || std::move(timing));
  // Index 0 is the reply; 1 means the time ran out.
  if (raced.index() != 0) co_return std::nullopt;
  auto& reply = std::get<0>(raced);
  if (!reply) co_return std::nullopt;
  co_return main_frame_id(*reply);
}

// Lag does not end the draining; an empty or closed receiver does. A queue of A and a receiver
// holding frame, B, frame, C end as A, B, C.
void preserve_queued_non_frame_events(cdp::EventSubscription& receiver, std::deque<cdp::SharedEvent>& queue) {
  for (;;) {
    auto taken = receiver.try_receive();
    if (!taken) {
      if (taken.error().lagged()) continue;
      return;
    }
    if ((*taken)->method != "Page.screencastFrame") queue.push_back(std::move(*taken));
  }
}

boost::asio::awaitable<void> cdp_event_loop(StreamParts parts) {
  // The loop object lives in this coroutine's frame, so it outlasts run(), which works on it by
  // reference.
  EventLoop loop(std::move(parts));
  co_await loop.run();
}

}  // namespace corvane::stream

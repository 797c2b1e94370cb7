#include "adapter/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "adapter/engine.hpp"
#include "adapter/cancellation.hpp"
#include "adapter/locked_engine.hpp"
#include "adapter/maintenance.hpp"
#include "cli/src/native/actions/dispatcher.hpp"
#include "cli/src/native/actions/launch/side_files.hpp"
#include "cli/src/native/actions/response.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/runtime/async_mutex.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/reaper.hpp"

namespace corvane::adapter {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kCancelledMessage =
    "Browser dispatch cancelled. Page effects already sent may have completed. Inspect current state "
    "before retrying.";
constexpr std::string_view kTimeoutMessage =
    "Command deadline reached. Browser dispatch stopped, but page effects already sent may have "
    "completed. Inspect current state before retrying.";

// Deadlines beyond this are no deadline (and keep the clock arithmetic safe).
constexpr std::uint64_t kLongestDeadlineMs = 100ull * 365 * 24 * 3600 * 1000;
// How often a caller that can be interrupted is asked while it waits.
constexpr auto kInterruptSlice = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

enum class InterruptCode { Cancelled, Timeout };

std::string_view code_text(InterruptCode code) {
  return code == InterruptCode::Cancelled ? actions::codes::kExecutionCancelled
                                          : actions::codes::kExecutionTimeout;
}

// The cancellation tokens and the deadline of one command, the deadline
// counted from the start of the command: the caller's token, and the
// command's own stop (the session's shut-down, the caller's interrupt).
class Interrupt {
 public:
  Interrupt(std::shared_ptr<CancellationState> token, std::shared_ptr<CancellationState> stop,
            std::optional<std::uint64_t> deadline_ms)
      : token_(std::move(token)), stop_(std::move(stop)) {
    if (deadline_ms && *deadline_ms < kLongestDeadlineMs)
      deadline_ = Clock::now() + std::chrono::milliseconds(*deadline_ms);
  }

  // What has fired by now; cancellation first.
  std::optional<InterruptCode> fired() const {
    if (cancelled_now()) return InterruptCode::Cancelled;
    if (deadline_ && Clock::now() >= *deadline_) return InterruptCode::Timeout;
    return std::nullopt;
  }

  // Ends when a token is cancelled or the deadline passes: one timer that
  // the tokens cancel. A wait that is itself cancelled (the engine came free
  // first) ends without throwing: a throw for every wait costs more than the
  // race.
  asio::awaitable<InterruptCode> wait() const {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, expiry());
    auto by_stop = stop_->watch(timer);
    std::optional<CancellationState::Watch> by_token;
    if (token_) by_token.emplace(token_->watch(timer));
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    co_return code_now();
  }

  // Runs `command` on a task of its own whose operations are cancelled when
  // a token is cancelled or the deadline passes (with no race and no second
  // task: the timer's handler emits the cancellation); the command's answer,
  // or the interrupt that fired.
  asio::awaitable<std::variant<InterruptCode, Json>> run(asio::awaitable<Json> command) const {
    const auto executor = co_await asio::this_coro::executor;
    struct Arming {
      asio::cancellation_signal cancel;
      std::optional<InterruptCode> fired;
    };
    auto arming = std::make_shared<Arming>();
    auto timer = std::make_shared<asio::steady_timer>(executor, expiry());
    // The handler may run after the interrupt is gone: it holds the tokens.
    timer->async_wait([token = token_, stop = stop_, arming](boost::system::error_code ec) {
      const bool cancelled = cancelled_by(token, *stop);
      if (ec == asio::error::operation_aborted && !cancelled) return;  // disarmed
      arming->fired = cancelled ? InterruptCode::Cancelled : InterruptCode::Timeout;
      arming->cancel.emit(asio::cancellation_type::all);
    });
    std::optional<Json> answer;
    {
      auto by_stop = stop_->watch(timer);
      std::optional<CancellationState::Watch> by_token;
      if (token_) by_token.emplace(token_->watch(timer));
      try {
        answer = co_await asio::co_spawn(executor, std::move(command),
                                         asio::bind_cancellation_slot(arming->cancel.slot(), asio::use_awaitable));
      } catch (const std::exception&) {
        if (!arming->fired) throw;
      }
    }
    if (!arming->fired) timer->cancel();
    if (arming->fired) co_return *arming->fired;
    co_return std::move(*answer);
  }

 private:
  static bool cancelled_by(const std::shared_ptr<CancellationState>& token, const CancellationState& stop) {
    return (token && token->cancelled()) || stop.cancelled();
  }
  bool cancelled_now() const { return cancelled_by(token_, *stop_); }
  InterruptCode code_now() const { return cancelled_now() ? InterruptCode::Cancelled : InterruptCode::Timeout; }
  Clock::time_point expiry() const { return deadline_.value_or(Clock::time_point::max()); }

  std::shared_ptr<CancellationState> token_;
  std::shared_ptr<CancellationState> stop_;
  std::optional<Clock::time_point> deadline_;
};

// The command from the wait for the engine to its answer, the interrupt
// watched at both stages (and looked at first on every wake-up).
asio::awaitable<Json> run_command(std::shared_ptr<LockedEngine> locked, Json command,
                                  std::shared_ptr<CancellationState> token,
                                  std::shared_ptr<CancellationState> stop) {
  Interrupt interrupt(std::move(token), std::move(stop), command_deadline_ms(command));
  Json id = command.contains("id") ? command["id"] : Json(nullptr);

  if (auto code = interrupt.fired()) co_return interrupt_response(code_text(*code), id, std::nullopt);
  // A free engine is taken at once; a busy one is waited for, the interrupt
  // raced.
  std::optional<runtime::AsyncMutex::Guard> guard = locked->mutex.try_lock();
  if (!guard) {
    auto taken = co_await (interrupt.wait() || locked->mutex.lock());
    if (taken.index() == 0)
      co_return interrupt_response(code_text(std::get<0>(taken)), id, std::nullopt);
    guard = std::get<1>(std::move(taken));
    if (auto code = interrupt.fired()) co_return interrupt_response(code_text(*code), id, std::nullopt);
  }

  auto done = co_await interrupt.run(locked->engine.execute(std::move(command)));
  if (done.index() == 1) co_return std::get<1>(std::move(done));
  // The dispatch was dropped where it stood; what it sent stays sent, but no
  // element reference can be trusted any more.
  std::uint64_t generation = locked->engine.invalidate_refs();
  co_return interrupt_response(code_text(std::get<0>(done)), id, generation);
}

asio::awaitable<void> disable_stream(std::shared_ptr<LockedEngine> locked) {
  auto guard = co_await locked->mutex.lock();
  co_await locked->engine.disable_stream();
}

asio::awaitable<void> shutdown_native(std::shared_ptr<LockedEngine> locked) {
  auto guard = co_await locked->mutex.lock();
  co_await locked->engine.shutdown();
}

bool takes_dashboard_down(const Json& command) {
  auto action = command.find("action");
  if (action == command.end() || !action->is_string()) return false;
  const auto& name = action->get_ref<const std::string&>();
  return name == actions::kInternalShutdownAction || name == "stream_disable" || name == "close";
}

std::optional<StartError> check_dashboard_session_name(std::string_view name) {
  if (name.empty() || name.size() > 64)
    return StartError{StartError::Kind::InvalidInput, "dashboard sessions require a 1-64 character session name"};
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return StartError{StartError::Kind::InvalidInput, "dashboard session names must not contain path separators"};
  return std::nullopt;
}

// The dashboard's stream server on the engine (not yet behind its mutex).
Result<void> start_dashboard_stream(runtime::Runtime& rt, Engine& engine, std::optional<std::uint16_t> port) {
  try {
    return runtime::block_on(rt, engine.enable_stream(port));
  } catch (const std::exception& e) {
    return fail(fmt::format("failed to start dashboard stream: {}", e.what()));
  }
}

}  // namespace

Json interrupt_response(std::string_view code, const Json& id, std::optional<std::uint64_t> ref_generation) {
  Json response = {
      {"code", code},
      {"error", code == actions::codes::kExecutionCancelled ? kCancelledMessage : kTimeoutMessage},
      {"id", id},
      {"success", false},
  };
  if (ref_generation) response["refGeneration"] = *ref_generation;
  return response;
}

std::optional<std::uint64_t> command_deadline_ms(const Json& command) {
  auto value = command.find("_timeoutMs");
  if (value == command.end() || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::expected<std::shared_ptr<Session>, StartError> Session::start(NativeBrowserOptions options,
                                                                    const StartContext& context) {
  auto engine = Engine::create(std::move(options.engine));
  if (!engine) return std::unexpected(StartError{StartError::Kind::InvalidInput, std::move(engine.error())});
  bool dashboard = dashboard_enabled(options.dashboard);
  if (dashboard) {
    if (auto refused = check_dashboard_session_name(engine->state().session))
      return std::unexpected(std::move(*refused));
  }
  std::uint64_t autosave = adapter::autosave_interval_ms(options.autosave_interval_ms);

  std::shared_ptr<runtime::Runtime> rt;
  try {
    rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.thread_name = context.thread_name});
  } catch (const std::exception& e) {
    return std::unexpected(StartError{StartError::Kind::Engine,
                                      fmt::format("failed to create the async runtime: {}", e.what())});
  }
  engine->state().runtime = rt.get();
  auto engine_failure = [](std::string message) {
    return std::unexpected(StartError{StartError::Kind::Engine, std::move(message)});
  };

  std::unique_ptr<SideChannel> sidecar;
  if (dashboard) {
    if (!context.side_channel) return engine_failure("this host runs no dashboard side channel");
    auto started = context.side_channel(engine->state(), *options.dashboard);
    if (!started) return engine_failure(std::move(started.error()));
    sidecar = std::move(*started);
    if (auto stream = start_dashboard_stream(*rt, *engine, dashboard_port(options.dashboard)); !stream) {
      // Undone in order: the side channel, then the engine, then the runtime.
      sidecar.reset();
      { Engine dropped = std::move(*engine); }
      return engine_failure(std::move(stream.error()));
    }
  }

  std::shared_ptr<Session> session(new Session());
  // The files that go with the session also go when its host is killed.
  if (auto guard = util::Reaper::start("", actions::owned_side_files(engine->state())))
    session->files_guard_ = std::make_unique<util::Reaper>(std::move(*guard));
  session->core_ = Core{std::move(rt), std::make_shared<LockedEngine>(std::move(*engine))};
  session->autosave_interval_ms_ = autosave;
  session->sidecar_ = std::move(sidecar);
  session->maintenance_ = std::make_unique<MaintenanceTask>(
      MaintenanceTask::start(*session->core_.runtime, session->core_.engine, autosave));
  return session;
}

Session::~Session() { shutdown(); }

std::optional<Session::Core> Session::core() const {
  std::lock_guard lock(core_mutex_);
  if (!core_.runtime) return std::nullopt;
  return core_;
}

namespace {

// Runs the command on the runtime and blocks until it answers; every slice
// of the wait asks `interrupted` (until it says yes, which fires `stop`).
Json await_answer(runtime::Runtime& rt, asio::awaitable<Json> running, CancellationState& stop,
                  const std::function<bool()>& interrupted) {
  if (!interrupted) return runtime::block_on(rt, std::move(running));
  if (rt.in_worker_thread() || rt.stopped()) throw std::logic_error("the runtime cannot run the command");
  // The promise lives in the task's frame: a runtime dropped under the
  // command breaks it, as block_on's does.
  auto body = [](asio::awaitable<Json> command, std::promise<Json> answer) -> asio::awaitable<void> {
    try {
      answer.set_value(co_await std::move(command));
    } catch (...) {
      answer.set_exception(std::current_exception());
    }
  };
  std::promise<Json> promise;
  std::future<Json> answer = promise.get_future();
  runtime::TaskHandle task = runtime::spawn(rt.executor(), body(std::move(running), std::move(promise)));
  bool asked = true;
  while (answer.wait_for(kInterruptSlice) != std::future_status::ready) {
    if (asked && interrupted()) {
      stop.cancel();
      asked = false;
    }
  }
  task.detach();
  return answer.get();
}

}  // namespace

Result<Json> Session::execute(Json command, std::shared_ptr<CancellationState> token,
                              const std::function<bool()>& interrupted) {
  if (foreign()) {
    return fail(fmt::format("NativeBrowser belongs to the process that created it (pid {}); after os.fork() create "
                            "a new NativeBrowser in the child",
                            owner_));
  }
  // Listed before it starts, so a shut-down that has begun finds it or refuses it.
  auto stop = std::make_shared<CancellationState>();
  std::optional<Core> core;
  std::list<std::shared_ptr<CancellationState>>::iterator listed;
  {
    std::lock_guard lock(core_mutex_);
    if (shut_down_ || !core_.runtime) return fail("NativeBrowser is closed");
    core = core_;
    listed = running_.insert(running_.end(), stop);
  }
  struct Unlist {
    Session* self;
    std::list<std::shared_ptr<CancellationState>>::iterator it;
    ~Unlist() {
      std::lock_guard lock(self->core_mutex_);
      self->running_.erase(it);
    }
  } unlist{this, listed};
  bool dashboard_down = takes_dashboard_down(command);
  Json response;
  try {
    auto running = run_command(core->engine, std::move(command), std::move(token), stop);
    response = await_answer(*core->runtime, std::move(running), *stop, interrupted);
  } catch (const std::exception& e) {
    return fail(fmt::format("command execution failed: {}", e.what()));
  }
  core.reset();
  auto success = response.find("success");
  if (dashboard_down && success != response.end() && *success == true) shutdown_dashboard();
  return response;
}

void Session::shutdown_dashboard() {
  std::unique_ptr<SideChannel> record;
  {
    std::lock_guard lock(sidecar_mutex_);
    record = std::move(sidecar_);
  }
  if (!record) return;
  if (auto core = this->core()) {
    try {
      runtime::block_on(*core->runtime, disable_stream(core->engine));
    } catch (const std::exception&) {
      // A stream that would not stop is left to the clean-up below.
    }
  }
  record->cleanup();
}

void Session::abandon() {
  new Core(std::move(core_));
  (void)maintenance_.release();
  (void)sidecar_.release();
  (void)files_guard_.release();
}

void Session::shutdown() {
  if (foreign()) {
    // No lock: a thread of the parent may have held it at the fork.
    if (!std::exchange(shut_down_, true)) abandon();
    return;
  }
  std::list<std::shared_ptr<CancellationState>> running;
  {
    std::lock_guard lock(core_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    running = running_;
  }
  // Commands still running answer at once instead of holding the engine.
  for (auto& stop : running) stop->cancel();
  if (auto core = this->core(); core && maintenance_) maintenance_->stop(*core->runtime);
  shutdown_dashboard();
  Core core;
  {
    std::lock_guard lock(core_mutex_);
    core = std::move(core_);
    core_ = {};
  }
  if (core.runtime) {
    try {
      runtime::block_on(*core.runtime, shutdown_native(core.engine));
    } catch (const std::exception&) {
      // Destruction goes on whatever the browser did.
    }
    core.engine.reset();
    core.runtime->stop();
    core.runtime.reset();
  }
  sidecar_.reset();
  maintenance_.reset();
  files_guard_.reset();  // the close removed the files
}

}  // namespace corvane::adapter

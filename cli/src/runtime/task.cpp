/*
 * A spawned coroutine's TaskState is shared by its handle and its completion handler, with done,
 * owned, error and the joiners guarded by the state's mutex. When the coroutine ends, the handler
 * records the outcome and wakes the joiners. A failure other than cancellation goes to a join(),
 * or to standard error once the handle has let go.
 */
#include "cli/src/runtime/task.hpp"

#include "cli/src/runtime/waiter.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <exception>

namespace corvane::runtime {
namespace detail {

struct TaskState final : Parking<bool> {
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;  // touched on the strand only
  bool done = false;
  bool owned = true;            // a handle can still join
  std::exception_ptr error;     // what ended the task, cancellation excluded
  WaitList<bool> joiners;

  ~TaskState() override {
    while (auto w = joiners.pop_front()) deliver(std::move(w), true);
  }
  void withdraw(Waiter<bool>& w) override { joiners.erase(w); }
  // The payload is only a wake-up, so a cancelled joiner has nothing to give back.
  void reclaim(Waiter<bool>&, bool&&) override {}
};

namespace {

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void report_unobserved(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[runtime] Warning: task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[runtime] Warning: task ended with an unknown exception\n");
  }
}

}  // namespace
}  // namespace detail

TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>();
  state->strand = boost::asio::make_strand(executor);
  boost::asio::co_spawn(
      state->strand, std::move(task),
      boost::asio::bind_cancellation_slot(
          state->signal.slot(), [state](std::exception_ptr error) {
            // Completion and detach() take the same mutex, so whichever comes second reports the
            // error: here if owned is already false, in detach() if the error is stored and no
            // join took it.
            std::exception_ptr unobserved;
            {
              std::lock_guard lock(state->mutex);
              state->done = true;
              if (error && !detail::is_cancellation(error)) {
                if (state->owned) state->error = error; else unobserved = error;
              }
              while (auto w = state->joiners.pop_front()) state->deliver(std::move(w), true);
            }
            if (unobserved) detail::report_unobserved(unobserved);
          }));
  return TaskHandle(std::move(state));
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    // cancel() has to come first, as detach() empties state_ and a later cancel() would do
    // nothing.
    cancel();
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}

TaskHandle::~TaskHandle() {
  cancel();
  detach();
}

void TaskHandle::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->done) return;
  }
  // The captured state keeps the signal alive until the strand runs this, even if the handle is
  // gone by then.
  boost::asio::post(state_->strand, [state = state_] {
    state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

void TaskHandle::detach() {
  if (!state_) return;
  auto state = std::move(state_);
  std::exception_ptr unobserved;
  {
    std::lock_guard lock(state->mutex);
    state->owned = false;
    unobserved = std::exchange(state->error, nullptr);
  }
  if (unobserved) detail::report_unobserved(unobserved);
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

boost::asio::awaitable<void> TaskHandle::join() {
  // The copy keeps the state alive if the handle is moved or destroyed during the wait.
  auto state = state_;
  if (!state) co_return;
  co_await detail::park<bool>(
      state,
      [](detail::TaskState& s) -> std::optional<bool> {
        if (s.done) return true;
        return std::nullopt;
      },
      [](detail::TaskState& s, auto w) { s.joiners.push_back(std::move(w)); });
  std::exception_ptr error;
  {
    std::lock_guard lock(state->mutex);
    // The first join to get here takes the exception; a later one returns normally, and detach()
    // has nothing left to report.
    error = std::exchange(state->error, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

boost::asio::awaitable<void> run_to_completion(const boost::asio::any_io_executor& executor,
                                               boost::asio::awaitable<void> task) {
  TaskHandle handle = spawn(executor, std::move(task));
  // Detaches before the handle's own destructor runs, as locals die in reverse order; otherwise a
  // cancelled wait would cancel the task too.
  struct Release {
    TaskHandle& handle;
    ~Release() { handle.detach(); }
  } release{handle};
  auto joining = handle.join();
  co_await std::move(joining);
}

boost::asio::any_io_executor base_executor(const boost::asio::any_io_executor& executor) {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  // Unwraps one level, and only a strand over any_io_executor, the type spawn() makes; other
  // executors come back unchanged.
  if (const auto* strand = executor.target<Strand>()) return strand->get_inner_executor();
  return executor;
}

}  // namespace corvane::runtime

#pragma once
// Owned tasks: a spawned coroutine that is cancelled when its handle goes.
//
// Every task runs on a strand of its own, and cancellation is emitted on that
// strand, so a task's cancellation never races with its own operations (Asio
// cancellation slots are not thread-safe).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace corvane::runtime {

namespace detail { struct TaskState; }

class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  // Cancels the task held before.
  TaskHandle& operator=(TaskHandle&& other) noexcept;
  // Cancels the task (unless detached); does not wait for it.
  ~TaskHandle();

  // Emits terminal cancellation into the task: its pending wait ends with
  // operation_aborted. Thread-safe; a no-op once the task has finished.
  void cancel();
  // Waits for the task to end. An exception that ended it is rethrown here,
  // except the cancellation error itself. Cancelling the join leaves the task
  // running.
  boost::asio::awaitable<void> join();
  bool finished() const;
  // Lets the task run on unowned; the handle becomes empty.
  void detach();
  bool valid() const { return state_ != nullptr; }

 private:
  friend TaskHandle spawn(const boost::asio::any_io_executor&, boost::asio::awaitable<void>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on a new strand of `executor`. An exception that escapes an
// unowned (detached or dropped) task is written to standard error.
TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

// Runs `task` on a new strand of `executor` and waits for it. Cancelling the
// caller ends only the wait: the task runs on to its end.
boost::asio::awaitable<void> run_to_completion(const boost::asio::any_io_executor& executor,
                                               boost::asio::awaitable<void> task);

// The executor under a task's strand (the executor itself when it is no
// strand), for tasks that a task starts to outlive its own strand.
boost::asio::any_io_executor base_executor(const boost::asio::any_io_executor& executor);

}  // namespace corvane::runtime

/*
 * Worker threads all run one io_context, and stop() ends things in a fixed order: the workers,
 * then the stop token, the blocking pool and last any outstanding holds. A thread-local pointer,
 * set as a worker starts, lets hold_current() find its runtime without an argument. The destructor
 * calls stop() before it drains leftover handlers itself.
 */
#include "cli/src/runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace corvane::runtime {

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(io_.get_executor()),
      pool_(std::max<std::size_t>(1, options.blocking_threads)),
      thread_name_(std::move(options.thread_name)) {
  const std::size_t count = std::max<std::size_t>(1, options.worker_threads);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { run_worker(); });
}

Runtime::~Runtime() {
  stop();
  // Completions queued by now (cancelled waits, closed sockets) let their
  // coroutines unwind here; frames left in the queue would otherwise leak.
  io_.restart();
  for (int round = 0; round < 100 && io_.poll() > 0; ++round) {
  }
}

namespace {
thread_local Runtime* current_runtime = nullptr;
}

void Runtime::run_worker() {
  current_runtime = this;
  if (!thread_name_.empty()) set_current_thread_name(thread_name_);
  // A throwing handler leaves run() early, so the loop enters it again; a normal return ends the
  // worker.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] Warning: a handler threw: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] Warning: a handler threw an unknown exception\n");
    }
  }
}

void Runtime::stop() {
  // Only the first caller shuts down; a second returns at once, even while the first is still
  // joining.
  if (stopping_.exchange(true)) return;
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  stop_source_.request_stop();
  pool_.stop();
  pool_.join();
  std::unique_lock lock(holds_mutex_);
  holds_released_.wait(lock, [this] { return holds_ == 0; });
}

Runtime::Hold Runtime::hold_current() {
  Runtime* runtime = current_runtime;
  if (!runtime) return Hold();
  std::lock_guard lock(runtime->holds_mutex_);
  ++runtime->holds_;
  return Hold(runtime);
}

Runtime::Hold::~Hold() {
  if (!runtime_) return;
  std::lock_guard lock(runtime_->holds_mutex_);
  // Notified under the lock, so stop() cannot return and let the runtime go before this call is
  // done.
  if (--runtime_->holds_ == 0) runtime_->holds_released_.notify_all();
}

bool Runtime::in_worker_thread() const { return io_.get_executor().running_in_this_thread(); }

}  // namespace corvane::runtime

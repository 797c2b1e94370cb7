#pragma once
// The async runtime: an io_context run by worker threads, a pool for blocking
// work, and the bridges between them and plain threads.
//
//   Runtime rt({.worker_threads = 4, .thread_name = "pycorvane"});
//   Result<Page> page = block_on(rt, open_page(rt));        // from a plain thread
//   auto status = co_await run_blocking(rt, [&] { return child.wait(); });
//
// Coroutines should start through spawn() (task.hpp) or block_on(), which give
// each its own strand. Everything that parks coroutines (primitives, sockets,
// timers) must be destroyed before the Runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::runtime {

struct RuntimeOptions {
  // One worker by default: a command's round trip then crosses no thread
  // between its write, the reader and its waiting coroutine (a second worker
  // is woken for every post and took about a third more per round trip).
  // Blocking work runs on the pool, never on a worker.
  std::size_t worker_threads = 1;
  std::size_t blocking_threads = 4;
  // Name of the worker threads (at most 15 bytes are kept).
  std::string thread_name = "pycorvane";
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // stop(), then runs what is still queued on the calling thread so that
  // cancelled coroutines can unwind. Cancel tasks (drop their handles) and
  // drop the objects they wait on before the Runtime.
  ~Runtime();

  boost::asio::io_context& context() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return pool_; }

  // Stops the workers and the blocking pool and joins their threads. Blocking
  // calls already running finish first. Idempotent; never call it from a
  // worker or pool thread.
  void stop();
  bool stopped() const { return io_.stopped(); }
  // Requested by stop() before it joins the blocking pool: a blocking call
  // that waits on tasks of this runtime watches it, as those tasks no longer
  // run.
  std::stop_token stop_token() const { return stop_source_.get_token(); }
  // The calling thread is one of this runtime's worker threads.
  bool in_worker_thread() const;

  // Keeps stop() waiting until it is released, for work on a pool this
  // runtime does not own whose completion comes back to it: that completion
  // must not find the runtime gone. Its stop token is the runtime's, so the
  // work can end early when the runtime stops.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : runtime_(std::exchange(other.runtime_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();
    std::stop_token stop_token() const { return runtime_ ? runtime_->stop_token() : std::stop_token(); }

   private:
    friend class Runtime;
    explicit Hold(Runtime* runtime) : runtime_(runtime) {}
    Runtime* runtime_ = nullptr;
  };
  // A hold on the runtime whose worker runs the caller; empty elsewhere.
  static Hold hold_current();

 private:
  void run_worker();

  mutable boost::asio::io_context io_;  // mutable: executor queries are const
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> workers_;
  std::string thread_name_;
  std::atomic<bool> stopping_{false};
  std::stop_source stop_source_;
  std::mutex holds_mutex_;
  std::condition_variable holds_released_;
  std::size_t holds_ = 0;
};

// Names the calling thread (Linux keeps 15 bytes).
void set_current_thread_name(const std::string& name);

namespace detail {

template <class Fn>
using BlockingResult = typename std::conditional_t<std::is_invocable_v<Fn&, std::stop_token>,
                       std::invoke_result<Fn&, std::stop_token>,
                       std::invoke_result<Fn&>>::type;

template <class Fn>
auto invoke_blocking(Fn& fn, const std::stop_token& stop) {
  if constexpr (std::is_invocable_v<Fn&, std::stop_token>) return fn(stop); else return fn();
}

}  // namespace detail

// Runs `fn` on `pool` and resumes the caller, on its own executor, with the
// result; an exception thrown by `fn` is rethrown in the caller. A blocking
// call can't be interrupted, so it always runs to completion and the caller
// waits for it even when cancelled; a callable that takes a std::stop_token
// sees stop requested on cancellation and can end early (the caller then gets
// its result as usual).
template <class Fn>
boost::asio::awaitable<detail::BlockingResult<Fn>> run_blocking(boost::asio::thread_pool& pool,
                                                                Fn fn) {
  using R = detail::BlockingResult<Fn>;
  using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto initiate = [&pool, fn = std::move(fn)](auto handler) mutable {
    auto stop = std::make_shared<std::stop_source>();
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
    }
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(pool, [fn = std::move(fn), handler = std::move(handler), stop,
                             work = std::move(work)]() mutable {
      std::exception_ptr error;
      Out out{};
      try {
        if constexpr (std::is_void_v<R>) {
          detail::invoke_blocking(fn, stop->get_token());
          out = true;
        } else {
          out.emplace(detail::invoke_blocking(fn, stop->get_token()));
        }
      } catch (...) {
        error = std::current_exception();
      }
      // The guard goes here, before the job's other captures: a hold that
      // `fn` carries is then released last.
      auto done = std::move(work);
      boost::asio::post(done, boost::asio::append(std::move(handler), error, std::move(out)));
    });
  };
  Out out = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, Out)>(
      std::move(initiate), boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

template <class Fn>
auto run_blocking(Runtime& runtime, Fn fn) {
  return run_blocking(runtime.blocking_pool(), std::move(fn));
}

// Runs `task` on the runtime, on a strand of its own, and blocks the calling
// thread until it ends; its result is returned and its exception rethrown.
// Must not be called from a worker thread (it would wait on itself): that, or
// a stopped runtime, throws std::logic_error. If the runtime is destroyed
// before the task ends, std::future_error (broken promise) is thrown.
template <class T>
T block_on(Runtime& runtime, boost::asio::awaitable<T> task) {
  if (runtime.in_worker_thread()) throw std::logic_error("block_on called from a runtime thread");
  if (runtime.stopped()) throw std::logic_error("block_on called on a stopped runtime");
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  // Parameters, not captures: they live in the coroutine frame.
  auto body = [](boost::asio::awaitable<T> t,
                 std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      p->set_value();
    } else {
      p->set_value(co_await std::move(t));
    }
  };
  boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), body(std::move(task), promise),
                        [promise](std::exception_ptr error) {
                          if (error) promise->set_exception(error);
                        });
  return result.get();
}

}  // namespace corvane::runtime

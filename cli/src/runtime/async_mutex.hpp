#pragma once
// FIFO-fair async mutex for coroutines on a multi-threaded io_context.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace corvane::runtime {

namespace detail { struct MutexState; }

class AsyncMutex {
 public:
  // Ownership of the mutex; unlocks on destruction. Movable; an empty guard
  // (default-constructed or moved from) owns nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    // Unlocks early; the guard is empty afterwards.
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::MutexState> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  // Guards and waiters keep the shared state alive, so a held mutex may be
  // destroyed; its waiters still get it in turn.
  ~AsyncMutex();

  // Waits for the mutex in arrival order. A cancelled waiter leaves the queue
  // and the coroutine sees boost::system::system_error (operation_aborted).
  boost::asio::awaitable<Guard> lock();
  // The mutex at once, or nothing when it is held or has waiters.
  std::optional<Guard> try_lock();
  // Held right now (a snapshot, for diagnostics).
  bool is_locked() const;

 private:
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace corvane::runtime

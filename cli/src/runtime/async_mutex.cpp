/*
 * Keeps a locked flag and a FIFO of parked coroutines in a shared state, both guarded by its std
 * mutex. lock() tries the flag first and parks only when it is taken. Unlocking a guard passes
 * ownership straight to the first waiter, and the flag drops only when nobody waits.
 */
#include "cli/src/runtime/async_mutex.hpp"

#include "cli/src/runtime/waiter.hpp"

namespace corvane::runtime {
namespace detail {

// The payload of a waiter is the grant of the mutex itself.
struct Granted {};

struct MutexState final : Parking<Granted> {
  bool locked = false;
  WaitList<Granted> waiters;

  ~MutexState() override {
    while (auto w = waiters.pop_front()) deliver(std::move(w), std::nullopt);
  }

  // Under `mutex`: passes the mutex to the first waiter, or frees it.
  void release() {
    // `locked` stays true across the hand-over, so a try_lock() that comes before the waiter
    // resumes cannot overtake it.
    if (auto next = waiters.pop_front()) {
      deliver(std::move(next), Granted{});
    } else {
      locked = false;
    }
  }

  void withdraw(Waiter<Granted>& w) override { waiters.erase(w); }
  // A grant its cancelled waiter did not take counts as an unlock; otherwise the mutex would stay
  // held with no guard to free it.
  void reclaim(Waiter<Granted>&, Granted&&) override { release(); }
};

}  // namespace detail

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}
AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  if (!state_) return;
  // Empties the guard, so a second unlock() does nothing, and keeps the state alive until the
  // lock_guard below has released the mutex inside it.
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  state->release();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  auto state = state_;  // the coroutine must not touch `this` once it waits
  co_await detail::park<detail::Granted>(
      state,
      [](auto& s) -> std::optional<detail::Granted> {
        // Tested again because the holder may have unlocked since try_lock() failed.
        if (s.locked) return std::nullopt;
        s.locked = true;
        return detail::Granted{};
      },
      [](auto& s, auto w) { s.waiters.push_back(std::move(w)); });
  co_return Guard(std::move(state));
}

}  // namespace corvane::runtime

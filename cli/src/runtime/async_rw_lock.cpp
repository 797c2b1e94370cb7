/*
 * Keeps a reader count, a writer flag and one FIFO of waiters for both kinds. read() and write()
 * take the lock at once only when it fits and nobody queues; otherwise they park with a tag. Each
 * release or withdrawal then runs admit(), which lets in from the front whatever now fits. The
 * count or flag is set on a waiter's behalf before it resumes, so the guard it builds only has to
 * undo that.
 */
#include "cli/src/runtime/async_rw_lock.hpp"

#include "cli/src/runtime/waiter.hpp"

namespace corvane::runtime {
namespace detail {

struct RwGranted {};

enum : int { kReader = 0, kWriter = 1 };

struct RwState final : Parking<RwGranted> {
  std::size_t readers = 0;  // active shared holders
  bool writer = false;      // an active exclusive holder
  WaitList<RwGranted> waiters;

  ~RwState() override {
    while (auto w = waiters.pop_front()) deliver(std::move(w), std::nullopt);
  }

  bool can_read() const { return !writer && waiters.empty(); }
  bool can_write() const { return !writer && readers == 0 && waiters.empty(); }

  // Under `mutex`: admits waiters from the front while they fit.
  void admit() {
    // With the lock free and reader, reader, writer, reader queued, two rounds raise `readers` to
    // 2, the third stops at the writer, and the last reader stays behind it.
    while (Waiter<RwGranted>* front = waiters.front()) {
      if (front->tag == kWriter) {
        if (writer || readers != 0) return;
        writer = true;
        deliver(waiters.pop_front(), RwGranted{});
        return;
      }
      if (writer) return;
      ++readers;
      deliver(waiters.pop_front(), RwGranted{});
    }
  }

  void release(bool exclusive) {
    // `exclusive` must match how the lock was taken: `readers` is unsigned and would wrap if
    // lowered from 0.
    if (exclusive) writer = false; else --readers;
    admit();
  }

  void withdraw(Waiter<RwGranted>& w) override {
    waiters.erase(w);
    // With one reader active and a writer then a reader queued, withdrawing the writer leaves a
    // reader that fits at once, though no holder has released anything.
    admit();
  }
  // The grant already changed the count or the flag; the tag tells which one to undo.
  void reclaim(Waiter<RwGranted>& w, RwGranted&&) override { release(w.tag == kWriter); }
};

}  // namespace detail

template <bool Exclusive>
void AsyncRwLock::BasicGuard<Exclusive>::unlock() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  state->release(Exclusive);
}

// The header only declares unlock() and these instantiations, because RwState is incomplete there.
template class AsyncRwLock::BasicGuard<false>;
template class AsyncRwLock::BasicGuard<true>;

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<detail::RwState>()) {}
AsyncRwLock::~AsyncRwLock() = default;

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  if (!state_->can_read()) return std::nullopt;
  ++state_->readers;
  return ReadGuard(state_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(state_->mutex);
  if (!state_->can_write()) return std::nullopt;
  state_->writer = true;
  return WriteGuard(state_);
}

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  if (auto guard = try_read()) co_return std::move(*guard);
  auto state = state_;  // the coroutine must not touch `this` once it waits
  co_await detail::park<detail::RwGranted>(
      state,
      [](auto& s) -> std::optional<detail::RwGranted> {
        if (!s.can_read()) return std::nullopt;
        ++s.readers;
        return detail::RwGranted{};
      },
      [](auto& s, auto w) {
        // Set before queueing, since admit() and reclaim() choose between count and flag by it.
        w->tag = detail::kReader;
        s.waiters.push_back(std::move(w));
      });
  co_return ReadGuard(std::move(state));
}

boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  if (auto guard = try_write()) co_return std::move(*guard);
  auto state = state_;
  co_await detail::park<detail::RwGranted>(
      state,
      [](auto& s) -> std::optional<detail::RwGranted> {
        if (!s.can_write()) return std::nullopt;
        s.writer = true;
        return detail::RwGranted{};
      },
      [](auto& s, auto w) {
        w->tag = detail::kWriter;
        s.waiters.push_back(std::move(w));
      });
  co_return WriteGuard(std::move(state));
}

}  // namespace corvane::runtime

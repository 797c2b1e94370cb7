/*
 * Keeps one permit flag and a FIFO of parked coroutines under one lock. notified() consumes a
 * stored permit or parks, while the notify calls pop waiters from the front. Each wake-up carries
 * its origin, which decides what happens to it if its waiter is cancelled.
 */
#include "cli/src/runtime/notifier.hpp"

#include "cli/src/runtime/waiter.hpp"

namespace corvane::runtime {
namespace detail {

// The payload tells whether the wake-up came from notify_one.
enum class Wake { one, all };

struct NotifierState final : Parking<Wake> {
  bool permit = false;
  WaitList<Wake> waiters;

  ~NotifierState() override {
    while (auto w = waiters.pop_front()) deliver(std::move(w), std::nullopt);
  }

  void notify_one() {
    if (auto w = waiters.pop_front()) deliver(std::move(w), Wake::one); else permit = true;
  }

  void withdraw(Waiter<Wake>& w) override { waiters.erase(w); }
  void reclaim(Waiter<Wake>&, Wake&& wake) override {
    // A `one` wake-up would be lost with its cancelled waiter; an `all` went to everyone waiting,
    // so nothing is owed.
    if (wake == Wake::one) notify_one();
  }
};

}  // namespace detail

Notifier::Notifier() : state_(std::make_shared<detail::NotifierState>()) {}
Notifier::~Notifier() {
  // Ends the waits now, as ~NotifierState runs only once the last shared_ptr to the state is gone.
  std::lock_guard lock(state_->mutex);
  while (auto w = state_->waiters.pop_front()) state_->deliver(std::move(w), std::nullopt);
}

void Notifier::notify_one() {
  std::lock_guard lock(state_->mutex);
  state_->notify_one();
}

void Notifier::notify_waiters() {
  std::lock_guard lock(state_->mutex);
  while (auto w = state_->waiters.pop_front()) state_->deliver(std::move(w), detail::Wake::all);
}

boost::asio::awaitable<void> Notifier::notified() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->permit) {
      state_->permit = false;
      co_return;
    }
  }
  co_await detail::park<detail::Wake>(
      state_,
      [](auto& s) -> std::optional<detail::Wake> {
        // A permit may have been stored after the check above released the lock.
        if (!s.permit) return std::nullopt;
        s.permit = false;
        return detail::Wake::one;
      },
      [](auto& s, auto w) { s.waiters.push_back(std::move(w)); });
}

}  // namespace corvane::runtime

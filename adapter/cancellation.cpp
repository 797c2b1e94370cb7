/*
 * Turns one cancel() into the cancellation of every timer being watched. The flag and the list of
 * wakers share a mutex: cancel() sets one and takes the other in a single step, and a watch that
 * ends earlier withdraws its own entry.
 */
#include "adapter/cancellation.hpp"

#include <boost/asio/post.hpp>

namespace corvane::adapter {

namespace asio = boost::asio;

namespace {

// The posted handler owns a share of the timer, which keeps it alive until its executor gets to
// the cancel.
void cancel_on_its_executor(const std::shared_ptr<asio::steady_timer>& timer) {
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

}  // namespace

void CancellationState::cancel() {
  std::list<Waker> wakers;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wakers.swap(wakers_);
  }
  // Runs on the local list after the lock is released, so wakers never execute under mutex_.
  for (auto& wake : wakers) wake();
}

bool CancellationState::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

CancellationState::Watch CancellationState::watch(std::shared_ptr<asio::steady_timer> timer) {
  {
    std::lock_guard lock(mutex_);
    // Testing the flag and adding the waker under one lock means a concurrent cancel() either
    // takes this waker or has already set the flag.
    if (!cancelled_) return Watch(*this, wakers_.insert(wakers_.end(), [timer] { cancel_on_its_executor(timer); }));
  }
  cancel_on_its_executor(timer);
  return Watch(*this, std::nullopt);
}

CancellationState::Watch::~Watch() {
  if (!registered_) return;
  std::lock_guard lock(state_.mutex_);
  // cancel() empties the list when it takes the wakers.
  if (!state_.cancelled_) state_.wakers_.erase(*registered_);
}

}  // namespace corvane::adapter

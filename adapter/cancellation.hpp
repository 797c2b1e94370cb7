#pragma once
// The cancellation token of a command: sticky once cancelled, shared by every
// command it was given to.

#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::adapter {

class CancellationState {
  using Waker = std::function<void()>;

 public:
  // While it lives, a cancel() of its token cancels the watched timer.
  class Watch {
   public:
    Watch(Watch&& other) noexcept : state_(other.state_), registered_(std::exchange(other.registered_, std::nullopt)) {}
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class CancellationState;
    Watch(CancellationState& state, std::optional<std::list<Waker>::iterator> registered)
        : state_(state), registered_(registered) {}
    CancellationState& state_;
    std::optional<std::list<Waker>::iterator> registered_;
  };

  // Sets the flag and wakes every command waiting on it. Never blocks on a
  // command; callable from any thread, any number of times.
  void cancel();
  bool cancelled() const;
  // Cancels `timer` on its own executor once the token is cancelled, at once
  // when it already is. The watch is registered before the flag is read, so
  // a cancel() racing the start of the watch is never missed.
  Watch watch(std::shared_ptr<boost::asio::steady_timer> timer);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::list<Waker> wakers_;
};

}  // namespace corvane::adapter

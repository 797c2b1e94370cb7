#pragma once
// Wake-up signal between tasks.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace corvane::runtime {

namespace detail { struct NotifierState; }

class Notifier {
 public:
  Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  // Parked waiters complete with operation_aborted.
  ~Notifier();

  // Wakes the longest-waiting task; with nobody waiting, stores one permit
  // (permits don't add up) that the next `notified()` consumes at once.
  void notify_one();
  // Wakes every task waiting now; stores no permit.
  void notify_waiters();
  // Waits for a notification. A cancelled waiter leaves the queue; a
  // notify_one wake-up it had not yet taken passes on to the next waiter (or
  // back to the permit). Throws operation_aborted when cancelled.
  boost::asio::awaitable<void> notified();

 private:
  std::shared_ptr<detail::NotifierState> state_;
};

}  // namespace corvane::runtime

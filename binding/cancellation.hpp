#pragma once
// The cancellation token of NativeCancellation: sticky once cancelled, shared
// by every command it was given to.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>

typedef struct _object PyObject;

namespace corvane::binding {

class CancellationState {
 public:
  // Sets the flag and wakes every command waiting on it. Never blocks on a
  // command; callable from any thread, any number of times.
  void cancel();
  bool cancelled() const;
  // Completes once the token is cancelled, at once when it already is. The
  // waiter is registered before the flag is read, so a cancel() racing the
  // start of the wait is never missed. Throws operation_aborted when the
  // wait itself is cancelled.
  boost::asio::awaitable<void> wait();

 private:
  using Waker = std::function<void()>;

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::list<Waker> wakers_;
};

// The class NativeCancellation() of the module; a new reference, or nullptr
// with the error set.
PyObject* make_cancellation_type();
// The token of a NativeCancellation; nothing for any other object.
std::shared_ptr<CancellationState> cancellation_state_of(PyObject* object);

}  // namespace corvane::binding

#pragma once
// Parking of coroutines on the primitives' shared state.
//
// Every primitive keeps its state in a `Parking<P>` held by a shared_ptr. A
// coroutine that must wait parks a `Waiter<P>` there; another thread delivers a
// payload `P` to it under the state's lock, and the waiter is resumed later on
// its own executor with no lock held. A cancellation (through the handler's
// cancellation slot) undoes the wait: a parked waiter leaves its queue, and a
// payload delivered but not yet taken by the coroutine goes back to the state
// (`reclaim`), so no item, permit or lock is lost to a cancelled waiter.
//
// Racing with `||`: the awaitable operators keep the first branch to
// *complete*. A receive that completed with a value at the same moment as the
// other branch loses that value to the race (the operators discard it); a
// lock's guard is simply released. Where every value counts, cancel the
// receiving task instead (TaskHandle::cancel) or drain with try_receive.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::runtime::detail {

template <class P>
struct Waiter {
  enum class Stage { parked, delivered, done };

  // Built in place: Asio 1.26's any_completion_handler move-assignment recurses.
  template <class Handler>
  Waiter(Handler&& h, boost::asio::any_io_executor ex)
      : handler(std::forward<Handler>(h)), executor(std::move(ex)) {}

  boost::asio::any_completion_handler<void(boost::system::error_code, P)> handler;
  boost::asio::any_io_executor executor;  // the handler's, with work tracked
  std::optional<P> payload;               // delivered, not yet taken
  Stage stage = Stage::parked;
  int tag = 0;                            // the owner's use (reader or writer ...)

  // Links of the owner's queue; a linked waiter is owned by its queue.
  std::shared_ptr<Waiter> next;
  Waiter* prev = nullptr;
};

// FIFO of parked waiters with removal from the middle. Guarded by the owner's lock.
template <class P>
class WaitList {
 public:
  using Ptr = std::shared_ptr<Waiter<P>>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  ~WaitList() {
    // Unlink iteratively: a long chain of shared_ptr would recurse.
    while (head_) pop_front();
  }

  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  Waiter<P>* front() const { return head_.get(); }

  void push_back(Ptr w) {
    w->prev = tail_;
    Waiter<P>* raw = w.get();
    if (tail_) tail_->next = std::move(w); else head_ = std::move(w);
    tail_ = raw;
    ++size_;
  }

  Ptr pop_front() { return head_ ? erase(*head_) : nullptr; }

  // Unlinks `w`, which must be in this list.
  Ptr erase(Waiter<P>& w) {
    Ptr self = w.prev ? std::move(w.prev->next) : std::move(head_);
    if (w.next) w.next->prev = w.prev; else tail_ = w.prev;
    if (w.prev) w.prev->next = std::move(w.next); else head_ = std::move(w.next);
    w.prev = nullptr;
    --size_;
    return self;
  }

 private:
  Ptr head_;
  Waiter<P>* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Base of a primitive's shared state.
template <class P>
class Parking : public std::enable_shared_from_this<Parking<P>> {
 public:
  using WaiterPtr = std::shared_ptr<Waiter<P>>;

  virtual ~Parking() = default;

  std::mutex mutex;

  // Under `mutex`: takes a parked waiter out of the owner's queue (and lets
  // whoever it held back proceed).
  virtual void withdraw(Waiter<P>& w) = 0;
  // Under `mutex`: a payload delivered to a waiter that was cancelled before it
  // took it; the owner passes it on or keeps it.
  virtual void reclaim(Waiter<P>& w, P&& payload) = 0;

  // Under `mutex`: hands `payload` to an unlinked waiter and schedules its
  // resumption. With no payload the waiter completes with operation_aborted.
  // Also usable from a concrete state's destructor to release its waiters.
  void deliver(WaiterPtr w, std::optional<P> payload) {
    w->payload = std::move(payload);
    w->stage = Waiter<P>::Stage::delivered;
    auto executor = w->executor;
    boost::asio::post(executor, [owner = this->weak_from_this(), w = std::move(w)]() mutable {
      resume(owner, std::move(w));
    });
  }

  // Under `mutex`: the effect of a cancellation on `w` (see the file comment).
  void cancel(const WaiterPtr& w) {
    switch (w->stage) {
      case Waiter<P>::Stage::parked:
        withdraw(*w);
        deliver(w, std::nullopt);
        break;
      case Waiter<P>::Stage::delivered:
        if (w->payload) {
          P payload = std::move(*w->payload);
          w->payload.reset();
          reclaim(*w, std::move(payload));
        }
        break;
      case Waiter<P>::Stage::done:
        break;
    }
  }

 private:
  static void resume(const std::weak_ptr<Parking>& owner, WaiterPtr w) {
    std::optional<P> payload;
    {
      // A live owner may reclaim concurrently; a gone one can't touch `w`.
      std::shared_ptr<Parking> alive = owner.lock();
      std::unique_lock<std::mutex> lock;
      if (alive) lock = std::unique_lock(alive->mutex);
      payload = std::move(w->payload);
      w->payload.reset();
      w->stage = Waiter<P>::Stage::done;
    }
    auto handler = std::move(w->handler);
    auto work = std::move(w->executor);
    if (payload) {
      std::move(handler)(boost::system::error_code{}, std::move(*payload));
    } else {
      std::move(handler)(boost::asio::error::operation_aborted, P{});
    }
  }
};

// Installed in a waiter's cancellation slot. Holds the state weakly: a slot
// may outlive both the wait and the primitive.
template <class P>
struct CancelWait {
  std::weak_ptr<Parking<P>> owner;
  std::shared_ptr<Waiter<P>> waiter;

  void operator()(boost::asio::cancellation_type type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none) {
      return;
    }
    auto state = owner.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->cancel(waiter);
  }
};

// Parks the calling coroutine on `state` until a payload is delivered. Under
// the state's lock, `ready(state)` may produce the payload at once (an
// std::optional<P>); otherwise `enqueue(state, waiter)` queues the new waiter.
// Completes with the payload, or throws boost::system::system_error
// (operation_aborted) when cancelled or when the owner aborts the wait.
template <class P, class State, class Ready, class Enqueue>
boost::asio::awaitable<P> park(std::shared_ptr<State> state, Ready ready, Enqueue enqueue) {
  auto initiate = [owner = std::move(state), ready = std::move(ready),
                   enqueue = std::move(enqueue)](auto handler) mutable {
    // Only the queue holds the state while parked, so dropping the primitive
    // can release its waiters.
    std::shared_ptr<State> state = std::move(owner);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    std::unique_lock lock(state->mutex);
    if (std::optional<P> now = ready(*state)) {
      lock.unlock();
      boost::asio::post(executor, [handler = std::move(handler), value = std::move(*now)]() mutable {
        std::move(handler)(boost::system::error_code{}, std::move(value));
      });
      return;
    }
    auto w = std::make_shared<Waiter<P>>(std::move(handler), std::move(executor));
    if (slot.is_connected()) {
      slot.template emplace<CancelWait<P>>(
          CancelWait<P>{std::static_pointer_cast<Parking<P>>(state), w});
    }
    enqueue(*state, std::move(w));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, P)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace corvane::runtime::detail
